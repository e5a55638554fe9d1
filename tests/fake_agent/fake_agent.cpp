// fake_agent: the one scripted stand-in for every outside program the
// sidecars start (Codex, Cursor agent, Claude Code, the Trae chat commands,
// Node running CodeBuddy, ...). Tests copy or link it under the names the
// finders look for and give it a script; scripts are data, not code.
//
// The script is the JSON file named by the environment variable
// FAKE_AGENT_SCRIPT:
//
//   {"runs": [{"match": ["exec", "resume"], "program": "codex", "steps": [...]}, ...]}
//
// The first run whose every "match" string equals some argument (argv[1..]),
// when it has "program", whose argv[0] file name equals that text, and when
// it has "stdin", whose standard input (read to its end, and still there for
// the steps) is exactly that text, is played. A run without "match" and "program" matches anything. When no
// run matches, a message goes to standard error and the exit code is 97. A top-level {"steps": [...]} is a
// single run that always matches.
//
// Steps are objects; one key decides the kind:
//   {"expect": "REGEX"}            read one standard input line (without "\r\n");
//                                  when input has ended or the line does not match
//                                  (std::regex_search, ECMAScript), write
//                                  "fake_agent: expectation failed: ..." to standard
//                                  error and exit 98. "save": "PATH" appends the line
//                                  read to a file.
//   {"stdout": "TEXT"}             write TEXT and "\n" ("newline": false: no "\n");
//   {"stderr": "TEXT"}             the descriptor is unbuffered, so it is flushed at once.
//   {"stdout_hex": "c3 28"}        raw bytes (spaces ignored), e.g. invalid UTF-8;
//   {"stderr_hex": "..."}          no newline added.
//   {"stdout_json": VALUE}         VALUE written compact, then "\n". A string in it
//   {"stderr_json": VALUE}         that is exactly "{stdin:/ptr}" is replaced by the
//                                  JSON value found there (so an id keeps its type);
//                                  other strings get the substitutions below.
//   {"append": "PATH", "line": "TEXT"}  append TEXT and "\n" to a file, creating
//                                  its folders (a transcript that grows).
//                                  "bytes_hex": "7b 22" instead of "line": those
//                                  raw bytes, no "\n" (a line written in parts).
//   {"sleep_ms": N}                pause N milliseconds.
//   {"hang": true}                 sleep until killed.
//   {"flood": "stdout"|"stderr"}   write lines without end, as fast as they are
//                                  read, until the stream is closed (then exit 0).
//   {"close": "stdout"|"stderr"|"stdin"}  close that stream.
//   {"exit": CODE}                 exit at once with CODE.
//   {"signal": N}                  raise signal N (e.g. 9: dies by SIGKILL).
//   {"record_pid": "PATH"}         write the process id and "\n" to a file.
//   {"record_args": "PATH"}        append {"argv0": ..., "args": [argv[1..]], "cwd": ...}
//                                  as one JSON line.
//   {"record_env": "PATH", "names": ["A", ...]}  append {"env": {"A": value or null}}
//                                  as one JSON line.
//   {"repeat": N, "steps": [...]}  play the steps N times.
//   {"drain_stdin": true}          read standard input to its end ("save" as for expect).
//   {"record_stdin": "PATH"}       read standard input to its end and write the bytes,
//                                  exactly as they came, to a file.
//   {"serve_http": {...}}          serve HTTP on 127.0.0.1 until killed (see README).
//   {"spawn_sleeper": "PATH", "ms": N}  start a grandchild (streams on the null
//                                  device) that sleeps N ms (default 10000) and exits,
//                                  and write its pid to PATH; for checking
//                                  that killing a child leaves its children alone.
//                                  "keep_streams": true leaves it this process's
//                                  standard output and error (input: null device).
//   {"spawn": [...]}               play the steps in a grandchild (streams on the null
//                                  device) while this process goes on: for files
//                                  that grow after the command has ended.
//
// Substitutions in TEXT, PATH and line strings:
//   {pid}        this process's id        {cwd}        the working folder
//   {arg:N}      argv[N] (negative N counts from the end: {arg:-1} is the last
//                argument; out of range: empty)
//   {env:NAME}   the variable's value (empty when unset)
//   {stdin}      the last line read by "expect"
//   {port}       the port of a "serve_http" step, once it listens
//   {stdin:/ptr} the JSON value at that JSON pointer in the last line read,
//                written compact ("null" when the line is not JSON or has none)
// Anything else in braces is left as it is, so JSON texts need no escaping.
//
// After the last step the exit code is 0. A missing or invalid script, or a
// step it does not know, is reported on standard error with exit code 96.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_agent_os.h"

namespace {

using nlohmann::json;

constexpr int kBadScript = 96;
constexpr int kNoRunMatches = 97;
constexpr int kExpectationFailed = 98;

std::vector<std::string> g_argv;
std::string g_last_stdin;
std::string g_port;       // the port a "serve_http" step listens on, once it does
std::mutex g_file_mutex;  // request logs and "after" steps write from several threads

void write_fd(int fd, std::string_view bytes) {
  // A closed stream loses the output, as for a real program.
  (void)fake_agent_os::write_stream(fd, bytes);
}

// A program that writes without end (a broken agent, the wrong program
// named): lines as fast as the reader takes them, until the stream is closed.
void flood(int fd) {
  const std::string block(64 * 1024 - 1, 'y');
  while (fake_agent_os::write_stream(fd, block + "\n")) {
  }
  std::_Exit(0);
}

// A UTF-8 path from a script, whatever the system's narrow encoding is.
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

[[noreturn]] void die(int code, const std::string& message) {
  write_fd(2, "fake_agent: " + message + "\n");
  std::_Exit(code);
}

// Standard input read with read(2) and an own buffer, so nothing is read
// ahead into a stdio buffer that a later step could not see.
class StdinLines {
 public:
  // The next line without its "\n" and one "\r" before it; nothing at end.
  std::optional<std::string> next() {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        std::string line = std::move(buffer_);
        buffer_.clear();
        return line;
      }
      read_more();
    }
  }

  // Everything left on standard input, read to its end but kept for the
  // steps that read it later.
  const std::string& peek_rest() {
    while (!ended_) read_more();
    return buffer_;
  }

  // Everything left on standard input, bytes as they came.
  std::string rest() {
    while (!ended_) read_more();
    std::string out = std::move(buffer_);
    buffer_.clear();
    return out;
  }

 private:
  // Appends what one read gives; notes the end of input.
  void read_more() {
    char chunk[8192];
    const std::size_t n = fake_agent_os::read_stdin(chunk, sizeof chunk);
    if (n == 0) {
      ended_ = true;
    } else {
      buffer_.append(chunk, n);
    }
  }

  std::string buffer_;
  bool ended_ = false;
};

StdinLines g_stdin;

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  if (ec) return std::string();
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

json stdin_value_at(const std::string& pointer) {
  json parsed = json::parse(g_last_stdin, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return nullptr;
  try {
    const json::json_pointer ptr(pointer);
    if (!parsed.contains(ptr)) return nullptr;
    return parsed.at(ptr);
  } catch (const json::exception&) {
    return nullptr;
  }
}

// The value of one "{...}" placeholder, or nothing when it is not one.
std::optional<std::string> placeholder(std::string_view inner) {
  if (inner == "pid") return std::to_string(fake_agent_os::current_pid());
  if (inner == "cwd") return current_dir();
  if (inner == "stdin") return g_last_stdin;
  if (inner == "port" && !g_port.empty()) return g_port;
  if (inner.starts_with("stdin:/")) return stdin_value_at(std::string(inner.substr(6))).dump();
  if (inner.starts_with("env:")) {
    return fake_agent_os::env(std::string(inner.substr(4))).value_or(std::string());
  }
  if (inner.starts_with("arg:")) {
    const std::string digits(inner.substr(4));
    char* end = nullptr;
    const long n = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0') return std::nullopt;
    const long size = static_cast<long>(g_argv.size());
    const long index = n < 0 ? size + n : n;
    if (index < 0 || index >= size) return std::string();
    return g_argv[static_cast<std::size_t>(index)];
  }
  return std::nullopt;
}

std::string substitute(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    out.append(text.substr(pos, open - pos));
    if (inner.find('{') == std::string_view::npos) {
      if (auto value = placeholder(inner)) {
        out += *value;
        pos = close + 1;
        continue;
      }
    }
    out += '{';
    pos = open + 1;
  }
  out.append(text.substr(pos));
  return out;
}

json substitute_json(const json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.starts_with("{stdin:/") && s.ends_with("}") && s.find('}') == s.size() - 1) {
      return stdin_value_at(s.substr(7, s.size() - 8));
    }
    return substitute(s);
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& v : value) out.push_back(substitute_json(v));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [k, v] : value.items()) out[k] = substitute_json(v);
    return out;
  }
  return value;
}

std::string text_of(const json& step, const char* key) {
  const auto it = step.find(key);
  if (it == step.end() || !it->is_string()) die(kBadScript, std::string("\"") + key + "\" must be a text");
  return substitute(it->get<std::string>());
}

// In one write, so that a reader sees all of the bytes or none of them.
void append_bytes(const std::string& path, std::string_view bytes) {
  const std::lock_guard<std::mutex> lock(g_file_mutex);
  const std::filesystem::path p = utf8_path(path);
  std::error_code ignored;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ignored);
  std::ofstream out(p, std::ios::binary | std::ios::app);
  if (!out) die(kBadScript, "cannot open " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void append_to_file(const std::string& path, std::string_view line) {
  std::string text(line);
  text += '\n';
  append_bytes(path, text);
}

std::string hex_bytes(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  if (digits.size() % 2 != 0) die(kBadScript, "odd number of hex digits: " + hex);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = digits.substr(i, 2);
    const long byte = std::strtol(pair.c_str(), &end, 16);
    if (*end != '\0') die(kBadScript, "not hex: " + hex);
    out += static_cast<char>(byte);
  }
  return out;
}

void save_if_asked(const json& step, const std::string& line) {
  if (step.contains("save")) append_to_file(text_of(step, "save"), line);
}

void run_steps(const json& steps);

// Runs steps handed over as JSON text: the body of a spawned copy.
void run_spawned_steps(const std::string& steps) {
  try {
    run_steps(json::parse(steps));
  } catch (const std::exception&) {
    std::_Exit(kBadScript);
  }
}

void spawn_sleeper(const std::string& pid_path, long ms, bool keep_streams) {
  const long pid =
      fake_agent_os::spawn_steps(json::array({{{"sleep_ms", ms}}}).dump(), keep_streams, run_spawned_steps);
  if (pid < 0) die(kBadScript, "cannot start the sleeper");
  // Written by the parent, so the file is complete before the next step runs.
  std::ofstream out(utf8_path(pid_path), std::ios::binary | std::ios::trunc);
  out << pid << '\n';
}

// ---- "serve_http": a small loopback HTTP server (the desktop agent's side) ----

struct HttpRequest {
  std::string method;
  std::string path;               // the target without its query
  json headers = json::object();  // lower-cased names
  std::string body;
};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Reads one request (header and a Content-Length body); false when the
// connection ends first or the request is malformed.
bool read_request(fake_agent_os::Connection fd, HttpRequest& request) {
  std::string data;
  std::size_t header_end = std::string::npos;
  char chunk[4096];
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > (1U << 20)) return false;
    const long n = fake_agent_os::receive(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  std::istringstream head(data.substr(0, header_end));
  std::string line;
  if (!std::getline(head, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream request_line(line);
  std::string target;
  if (!(request_line >> request.method >> target)) return false;
  request.path = target.substr(0, target.find('?'));
  std::size_t content_length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    const std::string value = trimmed(line.substr(colon + 1));
    request.headers[name] = value;
    if (name == "content-length") content_length = std::stoul(value);
  }
  request.body = data.substr(header_end + 4);
  while (request.body.size() < content_length) {
    const long n = fake_agent_os::receive(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    request.body.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

const json* find_route(const json& routes, const HttpRequest& request) {
  for (const auto& route : routes) {
    if (route.value("method", std::string()) == request.method &&
        route.value("path", std::string()) == request.path)
      return &route;
  }
  return nullptr;
}

void serve_connection(fake_agent_os::Connection fd, const json& config) {
  HttpRequest request;
  if (!read_request(fd, request)) {
    fake_agent_os::close_connection(fd);
    return;
  }
  if (config.contains("log")) {
    append_to_file(text_of(config, "log"), json{{"method", request.method},
                                                {"path", request.path},
                                                {"headers", request.headers},
                                                {"body", request.body}}
                                               .dump());
  }
  const auto routes = config.find("routes");
  const json* route = routes != config.end() ? find_route(*routes, request) : nullptr;
  const int status = route != nullptr ? route->value("status", 200) : 404;
  if (route != nullptr && route->value("hang", false)) {
    // Holds the connection open and never answers.
    fake_agent_os::hang();
  }
  if (route != nullptr && route->contains("delay_ms"))
    std::this_thread::sleep_for(std::chrono::milliseconds(route->at("delay_ms").get<long>()));
  const std::string body = route != nullptr ? substitute(route->value("body", std::string())) : "no route\n";
  if (route != nullptr && route->contains("interim")) {
    // An informational response ahead of the real one, as "103 Early Hints" is.
    fake_agent_os::send_all(fd, "HTTP/1.1 " + std::to_string(route->at("interim").get<int>()) +
                                    " Interim\r\nLink: </style.css>\r\n\r\n");
  }
  std::string response = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  if (route != nullptr) {
    const json headers = route->value("headers", json::object());
    for (const auto& [name, value] : headers.items())
      response += name + ": " + substitute(value.get<std::string>()) + "\r\n";
  }
  response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (route != nullptr && route->value("hold_body", false)) {
    // The status and headers at once, the body never: holds the connection open.
    fake_agent_os::send_all(fd, response);
    fake_agent_os::hang();
  }
  fake_agent_os::send_all(fd, response + body);
  fake_agent_os::close_connection(fd);
  if (route != nullptr && route->contains("after")) run_steps(route->at("after"));
}

[[noreturn]] void serve_http(const json& config) {
  if (!config.is_object()) die(kBadScript, "\"serve_http\" must be an object");
  int port = 0;
  const fake_agent_os::Connection listener = fake_agent_os::listen_loopback(port);
  if (listener == fake_agent_os::kNoConnection) die(kBadScript, "cannot listen on the loopback address");
  g_port = std::to_string(port);
  run_steps(config.value("ready", json::array()));
  for (;;) {
    const fake_agent_os::Connection fd = fake_agent_os::accept_connection(listener);
    if (fd == fake_agent_os::kNoConnection) die(kBadScript, "accept failed");
    // One thread per connection, so a delayed or hanging answer holds up no other request.
    std::thread([fd, &config] { serve_connection(fd, config); }).detach();
  }
}

void spawn_steps(const json& steps) {
  if (fake_agent_os::spawn_steps(steps.dump(), false, run_spawned_steps) < 0) die(kBadScript, "cannot spawn");
}

void run_step(const json& step) {
  if (!step.is_object()) die(kBadScript, "a step must be an object: " + step.dump());
  if (step.contains("expect")) {
    const std::string pattern = text_of(step, "expect");
    auto line = g_stdin.next();
    if (!line)
      die(kExpectationFailed, "expectation failed: standard input ended, expected /" + pattern + "/");
    g_last_stdin = *line;
    save_if_asked(step, *line);
    std::regex re;
    try {
      re = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      die(kBadScript, "bad pattern /" + pattern + "/: " + e.what());
    }
    if (!std::regex_search(*line, re)) {
      die(kExpectationFailed, "expectation failed: line \"" + *line + "\" does not match /" + pattern + "/");
    }
  } else if (step.contains("stdout") || step.contains("stderr")) {
    const bool out = step.contains("stdout");
    std::string text = text_of(step, out ? "stdout" : "stderr");
    if (step.value("newline", true)) text += '\n';
    write_fd(out ? 1 : 2, text);
  } else if (step.contains("stdout_hex") || step.contains("stderr_hex")) {
    const bool out = step.contains("stdout_hex");
    write_fd(out ? 1 : 2, hex_bytes(text_of(step, out ? "stdout_hex" : "stderr_hex")));
  } else if (step.contains("stdout_json") || step.contains("stderr_json")) {
    const bool out = step.contains("stdout_json");
    write_fd(out ? 1 : 2, substitute_json(step.at(out ? "stdout_json" : "stderr_json")).dump() + "\n");
  } else if (step.contains("append")) {
    if (step.contains("bytes_hex")) {
      append_bytes(text_of(step, "append"), hex_bytes(text_of(step, "bytes_hex")));
    } else {
      append_to_file(text_of(step, "append"), text_of(step, "line"));
    }
  } else if (step.contains("sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step.at("sleep_ms").get<long>()));
  } else if (step.contains("hang")) {
    fake_agent_os::hang();
  } else if (step.contains("flood")) {
    const std::string which = text_of(step, "flood");
    if (which != "stdout" && which != "stderr") die(kBadScript, "unknown stream to flood: " + which);
    flood(which == "stdout" ? 1 : 2);
  } else if (step.contains("close")) {
    const std::string which = text_of(step, "close");
    if (which == "stdin") {
      fake_agent_os::close_stream(0);
    } else if (which == "stdout") {
      fake_agent_os::close_stream(1);
    } else if (which == "stderr") {
      fake_agent_os::close_stream(2);
    } else {
      die(kBadScript, "unknown stream to close: " + which);
    }
  } else if (step.contains("exit")) {
    std::_Exit(step.at("exit").get<int>());
  } else if (step.contains("signal")) {
    fake_agent_os::die_by_signal(step.at("signal").get<int>());
  } else if (step.contains("record_pid")) {
    const std::string path = text_of(step, "record_pid");
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    if (!out) die(kBadScript, "cannot open " + path);
    out << fake_agent_os::current_pid() << '\n';
  } else if (step.contains("record_args")) {
    json record = {
        {"argv0", g_argv.empty() ? std::string() : g_argv[0]},
        {"args", json(std::vector<std::string>(g_argv.begin() + (g_argv.empty() ? 0 : 1), g_argv.end()))},
        {"cwd", current_dir()}};
    append_to_file(text_of(step, "record_args"), record.dump());
  } else if (step.contains("record_env")) {
    json env = json::object();
    for (const auto& name : step.value("names", json::array())) {
      const std::string n = name.get<std::string>();
      const auto v = fake_agent_os::env(n);
      env[n] = v ? json(*v) : json(nullptr);
    }
    append_to_file(text_of(step, "record_env"), json{{"env", env}}.dump());
  } else if (step.contains("repeat")) {
    const long times = step.at("repeat").get<long>();
    for (long i = 0; i < times; ++i) run_steps(step.value("steps", json::array()));
  } else if (step.contains("drain_stdin")) {
    while (auto line = g_stdin.next()) save_if_asked(step, *line);
  } else if (step.contains("record_stdin")) {
    const std::string path = text_of(step, "record_stdin");
    const std::string bytes = g_stdin.rest();
    std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
    if (!out) die(kBadScript, "cannot open " + path);
    out << bytes;
  } else if (step.contains("serve_http")) {
    serve_http(step.at("serve_http"));
  } else if (step.contains("spawn_sleeper")) {
    spawn_sleeper(text_of(step, "spawn_sleeper"), step.value("ms", 10000L),
                  step.value("keep_streams", false));
  } else if (step.contains("spawn")) {
    spawn_steps(step.at("spawn"));
  } else {
    die(kBadScript, "unknown step: " + step.dump());
  }
}

void run_steps(const json& steps) {
  if (!steps.is_array()) die(kBadScript, "\"steps\" must be an array");
  for (const auto& step : steps) run_step(step);
}

bool run_matches(const json& run) {
  if (const auto program = run.find("program"); program != run.end()) {
    if (g_argv.empty() || !program->is_string() ||
        std::filesystem::path(g_argv[0]).filename() != program->get<std::string>()) {
      return false;
    }
  }
  if (const auto input = run.find("stdin"); input != run.end()) {
    if (!input->is_string()) die(kBadScript, "\"stdin\" must be a text");
    if (g_stdin.peek_rest() != input->get<std::string>()) return false;
  }
  const auto match = run.find("match");
  if (match == run.end()) return true;
  std::vector<std::string> wanted;
  if (match->is_string()) {
    wanted.push_back(match->get<std::string>());
  } else if (match->is_array()) {
    for (const auto& m : *match) {
      if (!m.is_string()) die(kBadScript, "\"match\" entries must be texts");
      wanted.push_back(m.get<std::string>());
    }
  } else {
    die(kBadScript, "\"match\" must be a text or an array of texts");
  }
  for (const auto& w : wanted) {
    bool found = false;
    for (std::size_t i = 1; i < g_argv.size() && !found; ++i) found = g_argv[i] == w;
    if (!found) return false;
  }
  return true;
}

json load_script() {
  const std::string path = fake_agent_os::env("FAKE_AGENT_SCRIPT").value_or(std::string());
  if (path.empty()) die(kBadScript, "FAKE_AGENT_SCRIPT is not set");
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) die(kBadScript, "cannot read the script " + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json script = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (script.is_discarded() || !script.is_object()) {
    die(kBadScript, std::string("the script is not a JSON object: ") + path);
  }
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  fake_agent_os::spawned_entry(run_spawned_steps);
  g_argv = fake_agent_os::arguments(argc, argv);
  try {
    const json script = load_script();
    if (const auto runs = script.find("runs"); runs != script.end()) {
      if (!runs->is_array()) die(kBadScript, "\"runs\" must be an array");
      for (const auto& run : *runs) {
        if (!run.is_object()) die(kBadScript, "a run must be an object");
        if (run_matches(run)) {
          run_steps(run.value("steps", json::array()));
          return 0;
        }
      }
      std::string args;
      for (std::size_t i = 1; i < g_argv.size(); ++i) args += (i > 1 ? " " : "") + g_argv[i];
      die(kNoRunMatches, "no run matches the arguments: " + args);
    }
    if (script.contains("steps")) {
      run_steps(script.at("steps"));
      return 0;
    }
    die(kBadScript, "the script has neither \"runs\" nor \"steps\"");
  } catch (const std::exception& e) {
    // A member of the wrong type and the like: the script's fault.
    die(kBadScript, std::string("bad script: ") + e.what());
  }
}
