// What the fake agent needs from the operating system, one implementation
// per system (fake_agent_posix.cpp, fake_agent_windows.cpp): raw standard
// streams, its UTF-8 arguments and environment, and a detached sleeper.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_agent_os {

// Called first: the arguments as UTF-8 (on Windows read as wide strings).
std::vector<std::string> arguments(int argc, char** argv);
std::optional<std::string> env(const std::string& name);

// Writes every byte it can to stream 1 or 2; a closed stream loses the rest.
void write_stream(int fd, std::string_view bytes);
// Reads from standard input: bytes read, 0 at the end.
std::size_t read_stdin(char* buffer, std::size_t size);
void close_stream(int fd);

long current_pid();
// Starts a process that holds none of this one's streams and sleeps `ms`;
// returns its pid.
long spawn_sleeper(long ms);
// Called from main before anything else: when this process is such a sleeper,
// it sleeps and exits here.
void sleeper_entry();

[[noreturn]] void hang();
// POSIX: raises signal N. Windows: ends with exit code 128 + N, the status
// POSIX reports for a death by that signal.
[[noreturn]] void die_by_signal(int n);

}  // namespace fake_agent_os
