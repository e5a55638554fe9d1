// Files opened as read streams.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/streams.h"
#include "util/error.h"

namespace zur::platform {

// Whether a character device (/dev/null, /dev/zero) opens as a file: only for
// a reader that bounds what it takes, since a device may never end.
enum class CharacterDevices { Refused, Read };

// Opens a regular file for reading, links followed; not inherited by
// children. Fails with the system's message, or with kNotARegularFile for
// anything else (a FIFO, a socket, a folder, a device unless `devices` reads
// them), without waiting on it: a FIFO would block the open until a writer
// comes.
Result<ReadStream> open_file_for_reading(const std::filesystem::path& path,
                                         CharacterDevices devices = CharacterDevices::Refused);
inline constexpr std::string_view kNotARegularFile = "not a regular file";

}  // namespace zur::platform
