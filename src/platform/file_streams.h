// Files opened as read streams.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/streams.h"
#include "util/error.h"

namespace zur::platform {

// Opens a regular file for reading, links followed; not inherited by
// children. Fails with the system's message, or with kNotARegularFile for
// anything else (a FIFO, a device, a folder), without waiting on it: a FIFO
// would block the open until a writer comes, a device may never end.
Result<ReadStream> open_file_for_reading(const std::filesystem::path& path);
inline constexpr std::string_view kNotARegularFile = "not a regular file";

}  // namespace zur::platform
