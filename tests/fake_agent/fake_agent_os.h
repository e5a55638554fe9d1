// What the fake agent needs from the operating system, one implementation
// per system (fake_agent_posix.cpp, fake_agent_windows.cpp): raw standard
// streams, its UTF-8 arguments and environment, copies of itself that run
// steps apart, and loopback TCP for the HTTP server step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_agent_os {

// Called first: the arguments as UTF-8 (on Windows read as wide strings).
std::vector<std::string> arguments(int argc, char** argv);
std::optional<std::string> env(const std::string& name);

// Writes every byte it can to stream 1 or 2; a closed stream loses the rest
// (false then).
bool write_stream(int fd, std::string_view bytes);
// Reads from standard input: bytes read, 0 at the end.
std::size_t read_stdin(char* buffer, std::size_t size);
void close_stream(int fd);

long current_pid();

using StepsRunner = void (*)(const std::string& steps_json);
// Starts a process that runs `steps_json` with `run` and exits 0; its standard
// input, and unless `keep_output` its outputs, on the null device. POSIX: a
// fork. Windows: this program again, told by a variable. The pid, or -1.
long spawn_steps(const std::string& steps_json, bool keep_output, StepsRunner run);
// Called from main first: when this process is such a copy, runs its steps
// and exits here.
void spawned_entry(StepsRunner run);

using Connection = std::intptr_t;
inline constexpr Connection kNoConnection = -1;
// A listening socket on 127.0.0.1 with a port the system picks (in `port`).
Connection listen_loopback(int& port);
Connection accept_connection(Connection listener);
// Bytes received, 0 at the end, negative on an error.
long receive(Connection c, char* buffer, std::size_t size);
void send_all(Connection c, std::string_view bytes);
void close_connection(Connection c);

[[noreturn]] void hang();
// POSIX: raises signal N. Windows: ends with exit code 128 + N, the status
// POSIX reports for a death by that signal.
[[noreturn]] void die_by_signal(int n);

}  // namespace fake_agent_os
