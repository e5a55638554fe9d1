// Every agent's session listing as a host sees it: from starting the program
// to the last byte of its reply, through the real `zur-agent-adapter-sidecar`
// (and, for Codex, `zur-codex-adapter`), against two yardsticks measured in
// the same run, on the same files and the same cores:
// - the floor (listing_floor.h): one thread that reads each file the listing
//   opens once into one reused buffer, checks every byte's UTF-8 once, finds
//   every line end, and writes a reply of the listing's size from fresh
//   memory into the same kind of pipe. Any listing of those files does at
//   least this, on any machine, so the ratio to it holds on any machine;
// - `cat` of the same files into /dev/null, which only copies them.
// Each runs pinned on one core and on four; the bench reads every reply on
// a core outside them, as a host would. Then each reader's own work, over
// its files already in memory (no system call, no fresh page) on one
// thread, set against the floor's checking and line scan of the same bytes.
//
// The first run generates a profile per agent (bench/session_trees.h): 2,000
// session files in the agent's own line shapes, under ZUR_BENCH_PROFILES
// (default /tmp/zur-sessions-bench), reused by later runs and never part of
// the tree. A twin profile beside each holds hard links to the newest 600
// files only: a listing of 500 opens the same files there, so its peak memory
// shows whether memory grows with the files.
//
// Usage: sessions_bench [rounds] [agent...]   (default 7 rounds, every agent;
// medians and fastest of interleaved runs, after one round that warms the
// page cache). The cores come from the bench's own affinity (taskset): the
// first of them is the one core, the first four the four, the last the
// reader's; ZUR_BENCH_ONE_CORE, ZUR_BENCH_FOUR_CORES and ZUR_BENCH_DRAIN_CORE
// (taskset lists) name them instead. ZUR_BENCH_PROGRAMS=<folder> runs the
// programs found there instead; ZUR_BENCH_BEFORE=<folder> adds an earlier
// build's programs to every round, and their replies are compared byte for
// byte with these. ZUR_BENCH_IN_MEMORY_ONLY=1 runs only the readers over
// their files in memory.
#include <fcntl.h>
#include <fmt/core.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "adapters/registry.h"
#include "listing_floor.h"
#include "session_trees.h"
#include "protocol/reply_text.h"
#include "sessions/codex_reader.h"
#include "sessions/session_files.h"
#include "sessions/session_listing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zur;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// ------------------------------------------------------------------- cores

struct Cores {
  std::string list;  // as taskset writes it
  cpu_set_t set;
};

std::string list_of(const cpu_set_t& set) {
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!list.empty()) list += ',';
    list += last == cpu ? std::to_string(cpu) : fmt::format("{}-{}", cpu, last);
    cpu = last;
  }
  return list;
}

Cores cores_of(const std::vector<int>& cpus) {
  Cores cores;
  CPU_ZERO(&cores.set);
  for (const int cpu : cpus) CPU_SET(cpu, &cores.set);
  cores.list = list_of(cores.set);
  return cores;
}

// "4-7,9" into its processors.
std::vector<int> parse_cpu_list(const std::string& text) {
  std::vector<int> cpus;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    const std::size_t dash = part.find('-');
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    at = end + 1;
  }
  return cpus;
}

struct Placement {
  Cores one;    // the listing on one core
  Cores four;   // the listing on four
  Cores drain;  // the host's side: the reader of every reply
};

// From the environment, else from the processors this process may use.
Placement placement() {
  cpu_set_t own;
  CPU_ZERO(&own);
  if (sched_getaffinity(0, sizeof own, &own) != 0) std::abort();
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &own)) allowed.push_back(cpu);
  const auto named = [](const char* name, std::vector<int> fallback) {
    const char* text = std::getenv(name);
    return cores_of(text ? parse_cpu_list(text) : std::move(fallback));
  };
  const std::size_t measured = allowed.size() > 1 ? allowed.size() - 1 : 1;
  return {
      .one = named("ZUR_BENCH_ONE_CORE", {allowed.front()}),
      .four = named("ZUR_BENCH_FOUR_CORES",
                    std::vector<int>(allowed.begin(), allowed.begin() + std::min<std::size_t>(4, measured))),
      .drain = named("ZUR_BENCH_DRAIN_CORE", {allowed.back()}),
  };
}

void pin_this_thread(const Cores& cores) {
  if (sched_setaffinity(0, sizeof cores.set, &cores.set) != 0) {
    std::fprintf(stderr, "cannot run on cores %s\n", cores.list.c_str());
    std::exit(2);
  }
}

// ---------------------------------------------------------------- children

struct Run {
  double ms = 0;          // start to the last byte of the reply (for cat: to its exit)
  double cpu_ms = 0;      // user and system time of the child, all threads
  long peak_kb = 0;       // the child's peak resident set
  std::size_t bytes = 0;  // bytes read from the child
  std::string body;       // the reply body (programs only)
};

// VmHWM of a running process, in KiB.
long high_water_kb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

void write_frame(int fd, const std::string& body) {
  const std::string frame = fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
  if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
}

double ms_of(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; }

struct Child {
  pid_t pid = 0;
  int in = -1;   // its standard input, when piped
  int out = -1;  // its standard output, when piped
};

// Starts `argv` on `cores` with HOME=profile and the plugin id; standard
// output goes to /dev/null when `to_null`, else into a pipe. The calling
// thread goes back to the drain core.
Child spawn(const std::vector<std::string>& argv, const fs::path& profile, const std::string& plugin,
            bool to_null, const Cores& cores, const Cores& drain) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (to_null) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  std::vector<std::string> env_text = {"HOME=" + profile.string(), "PATH=/usr/bin:/bin",
                                       "ZUR_PLUGIN_ID=" + plugin};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  Child child;
  // The child takes the spawning thread's affinity.
  pin_this_thread(cores);
  const int spawned = posix_spawn(&child.pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env.data());
  pin_this_thread(drain);
  if (spawned != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  return child;
}

// cat of `files` into /dev/null: start to exit.
Run run_cat(const std::vector<fs::path>& files, const Placement& place, const Cores& cores) {
  std::vector<std::string> argv = {"/bin/cat"};
  for (const auto& f : files) argv.push_back(f.string());
  const auto started = Clock::now();
  Child child = spawn(argv, "/", "", true, cores, place.drain);
  close(child.in);
  close(child.out);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  Run run;
  run.ms = ms_since(started);
  run.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// Reads the child's standard output until one frame's body is complete and
// notes the time and the child's peak memory. `keep` keeps the body;
// otherwise it is counted and dropped.
void read_reply(const Child& child, Clock::time_point started, bool keep, Run& run,
                std::vector<char>& buffer) {
  std::string got;
  std::size_t want = std::string::npos;  // header plus body, once the header is in
  for (;;) {
    const ssize_t n = read(child.out, buffer.data(), buffer.size());
    if (n <= 0) break;
    run.bytes += static_cast<std::size_t>(n);
    if (keep || want == std::string::npos) got.append(buffer.data(), static_cast<std::size_t>(n));
    if (want == std::string::npos) {
      const auto end = got.find("\r\n\r\n");
      if (end != std::string::npos) want = end + 4 + std::stoull(got.substr(got.find(':') + 1));
    }
    if (want != std::string::npos && run.bytes >= want) break;
  }
  run.ms = ms_since(started);
  // The child's own high-water mark, read while it still runs: the rusage
  // of a spawned child would start from this (much larger) process's.
  run.peak_kb = high_water_kb(child.pid);
  if (want == std::string::npos || run.bytes < want) {
    std::fprintf(stderr, "pid %d gave no whole reply\n", child.pid);
    std::exit(1);
  }
  if (keep) run.body = got.substr(got.find("\r\n\r\n") + 4);
}

// Closes the child's pipes, reaps it and notes its CPU time; true when it
// exited with 0.
bool finish(const Child& child, Run& run, std::vector<char>& buffer) {
  close(child.in);
  while (read(child.out, buffer.data(), buffer.size()) > 0) {
  }
  close(child.out);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  run.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts `program`, writes `request` as one frame, reads the reply, then
// asks it to shut down and reaps it.
Run run_program(const fs::path& program, const fs::path& profile, const std::string& plugin,
                const std::string& request, bool keep, const Placement& place, const Cores& cores) {
  std::vector<char> buffer(1 << 20);
  const auto started = Clock::now();
  Child child = spawn({program.string()}, profile, plugin, false, cores, place.drain);
  write_frame(child.in, request);
  Run run;
  read_reply(child, started, keep, run, buffer);
  write_frame(child.in, R"({"jsonrpc":"2.0","id":99,"method":"shutdown"})");
  finish(child, run, buffer);
  return run;
}

// The floor of a listing that opens the files named in `list_file` and
// replies with `reply_bytes`: this bench run as its own child.
Run run_floor(const fs::path& list_file, std::size_t reply_bytes, const Placement& place,
              const Cores& cores) {
  std::vector<char> buffer(1 << 20);
  const auto started = Clock::now();
  Child child = spawn({fs::read_symlink("/proc/self/exe").string(), "--floor", list_file.string(),
                       std::to_string(reply_bytes)},
                      "/", "", false, cores, place.drain);
  Run run;
  read_reply(child, started, false, run, buffer);
  if (!finish(child, run, buffer)) {
    std::fprintf(stderr, "the floor failed over %s\n", list_file.c_str());
    std::exit(1);
  }
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Other engineers' builds share the machine's memory and caches: the fastest
// run is the one they disturbed least.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

struct Series {
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  long peak_kb = 0;
  void add(const Run& run) {
    ms.push_back(run.ms);
    cpu_ms.push_back(run.cpu_ms);
    peak_kb = std::max(peak_kb, run.peak_kb);
  }
};

struct Build {
  std::string label;
  fs::path folder;
};

// One request to one program over one profile, and the cat it is set against.
struct Measure {
  std::string name;
  std::string program;  // file name in a build's folder
  bool small = false;   // the twin profile of 600 files
  std::string request;
  const std::vector<fs::path>* cat_files;
  // The measure whose reply this one's must equal (itself when empty).
  std::string same_reply_as;
  bool listing = false;  // set against the floor
};

// The Codex lookup of the session that the listing of 500 ends with: the
// files that "sessions/get" of zur-codex-adapter reads (in collection order,
// up to the match), and the request.
struct Lookup {
  std::vector<fs::path> opened;
  std::string request;
};

Lookup codex_lookup(const bench::SessionTree& tree) {
  std::string last_id;
  for (const auto& path : tree.opened) {
    if (auto record = sessions::read_codex_session(path).value()) last_id = record->external_session_id;
  }
  std::vector<fs::path> collected;
  if (!sessions::collect_jsonl_files(tree.profile / ".codex" / "sessions", collected)) std::exit(1);
  Lookup lookup;
  for (const auto& path : collected) {
    lookup.opened.push_back(path);
    if (auto record = sessions::read_codex_session(path).value();
        record && record->external_session_id == last_id)
      break;
  }
  lookup.request = fmt::format(
      R"({{"jsonrpc":"2.0","id":2,"method":"sessions/get","params":{{"externalSessionId":"{}"}}}})", last_id);
  return lookup;
}

std::uintmax_t bytes_of(const std::vector<fs::path>& files) {
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  return bytes;
}

void report_reply(const std::string& body) {
  const auto reply = nlohmann::json::parse(body);
  std::size_t messages = 0;
  for (const auto& record : reply["result"]) messages += record["messages"].size();
  std::printf("  listing: %zu records, %zu messages, reply %.1f MB\n", reply["result"].size(), messages,
              static_cast<double>(body.size()) / 1e6);
}

// The fastest runs of a listing on one core and on four, for the summary.
struct Row {
  std::string name;
  double one = 0, one_floor = 0, four = 0, four_floor = 0, one_cat = 0, four_cat = 0;
};

// The summary rows of every tree, in the order measured.
std::vector<Row> summary;

Row& row_of(const std::string& name) {
  for (auto& row : summary)
    if (row.name == name) return row;
  return summary.emplace_back(Row{.name = name});
}

// Runs every measure of one tree on `cores` `rounds` times, interleaved
// with cat and the floor, and prints the figures. `replies` holds the first
// build's replies by measure, from earlier core sets too.
void bench_on(const bench::SessionTree& tree, const std::vector<Build>& builds, int rounds,
              const std::vector<Measure>& measures, const Lookup& lookup, const Placement& place,
              const Cores& cores, std::map<std::string, std::string>& replies) {
  const bool one_core = &cores == &place.one;
  std::map<const std::vector<fs::path>*, Series> cats;
  std::map<std::string, Series> series;
  Series floor;
  // A round that is not counted, so that every file is in the page cache
  // (warm) for the first counted one: cat and the programs alike. Its
  // first listing gives the size of the floor's reply.
  for (const std::vector<fs::path>* files :
       std::initializer_list<const std::vector<fs::path>*>{&tree.opened, &lookup.opened}) {
    if (!files->empty()) run_cat(*files, place, cores);
  }
  std::size_t reply_bytes = 0;
  for (const auto& m : measures) {
    const Run run =
        run_program(builds.front().folder / m.program, m.small ? tree.small_profile : tree.profile,
                    tree.plugin, m.request, false, place, cores);
    if (m.listing && reply_bytes == 0) reply_bytes = run.bytes;
  }
  const fs::path list_file = fs::temp_directory_path() / fmt::format("zur-floor-{}.txt", getpid());
  {
    std::ofstream list(list_file);
    for (const auto& path : tree.opened) list << path.string() << '\n';
  }
  run_floor(list_file, reply_bytes, place, cores);
  for (int round = 0; round < rounds; ++round) {
    for (const std::vector<fs::path>* files :
         std::initializer_list<const std::vector<fs::path>*>{&tree.opened, &lookup.opened}) {
      if (!files->empty()) cats[files].add(run_cat(*files, place, cores));
    }
    floor.add(run_floor(list_file, reply_bytes, place, cores));
    for (const auto& build : builds) {
      for (const auto& m : measures) {
        const bool keep = round == 0;
        Run run = run_program(build.folder / m.program, m.small ? tree.small_profile : tree.profile,
                              tree.plugin, m.request, keep, place, cores);
        series[build.label + m.name].add(run);
        if (!keep) continue;
        const std::string& reference = m.same_reply_as.empty() ? m.name : m.same_reply_as;
        // The id differs from request to request; everything after it must not.
        const std::string tail = run.body.substr(run.body.find(','));
        if (!replies.contains(reference)) {
          replies[reference] = tail;
          if (m.name == "sidecar discover") report_reply(run.body);
        } else if (replies[reference] != tail) {
          std::printf("  the reply of %s%s on cores %s differs from that of %s\n", build.label.c_str(),
                      m.name.c_str(), cores.list.c_str(), reference.c_str());
        }
      }
    }
  }
  fs::remove(list_file);
  std::printf(
      "  on %s (%s), %d interleaved runs: start to the last byte of the reply (median, fastest), the\n"
      "  fastest against the floor's and cat's fastest, the child's CPU time (median), its peak memory\n",
      one_core ? "one core" : "four cores", cores.list.c_str(), rounds);
  for (const auto& [files, s] : cats) {
    std::printf("  %-42s %7.1f ms %7.1f ms  %5.2f GB/s          cpu %7.1f ms\n",
                files == &tree.opened ? "cat of the listing's files" : "cat of the lookup's files",
                median(s.ms), minimum(s.ms), static_cast<double>(bytes_of(*files)) / 1e6 / minimum(s.ms),
                median(s.cpu_ms));
  }
  std::printf("  %-42s %7.1f ms %7.1f ms                      cpu %7.1f ms  peak %6.1f MB\n",
              "floor of the listing", median(floor.ms), minimum(floor.ms), median(floor.cpu_ms),
              static_cast<double>(floor.peak_kb) / 1024.0);
  for (const auto& build : builds) {
    for (const auto& m : measures) {
      const Series& s = series[build.label + m.name];
      const Series& cat = cats[m.cat_files];
      const std::string name = build.label + m.name;
      const std::string against_floor =
          m.listing ? fmt::format("floor {:5.2f}x", minimum(s.ms) / minimum(floor.ms)) : std::string(11, ' ');
      std::printf("  %-42s %7.1f ms %7.1f ms  %s  cat %5.2fx  cpu %7.1f ms  peak %6.1f MB\n", name.c_str(),
                  median(s.ms), minimum(s.ms), against_floor.c_str(), minimum(s.ms) / minimum(cat.ms),
                  median(s.cpu_ms), static_cast<double>(s.peak_kb) / 1024.0);
      if (!m.listing || m.small) continue;
      Row& row = row_of(fmt::format("{}, {}{}", tree.plugin, build.label, m.program));
      (one_core ? row.one : row.four) = minimum(s.ms);
      (one_core ? row.one_floor : row.four_floor) = minimum(floor.ms);
      (one_core ? row.one_cat : row.four_cat) = minimum(cats[&tree.opened].ms);
    }
  }
}

// Each reader's own work on one thread over its files already in memory:
// the listing's records read and written as reply text (into reused
// memory), set against the
// floor's checking and line scan of the same bytes (also through a buffer,
// as a read copies them).
void bench_in_memory(const bench::SessionTree& tree, int rounds, const Placement& place) {
  pin_this_thread(place.one);  // one reading thread
  setenv("HOME", tree.profile.c_str(), 1);
  const bench::FilesRead files = bench::read_whole_files(tree.opened);
  sessions::FilesInMemory in_memory;
  for (std::size_t i = 0; i < tree.opened.size(); ++i) in_memory[tree.opened[i].native()] = files.bytes[i];
  auto listing = adapters::session_listing_for(adapters::adapter_registry(), tree.plugin);
  if (!listing) {
    std::fprintf(stderr, "no listing of %s: %s\n", tree.plugin.c_str(), listing.error().message().c_str());
    std::exit(1);
  }
  std::vector<double> reader_ms, scan_ms, buffered_ms;
  std::size_t reply = 0;
  for (int round = 0; round <= rounds; ++round) {
    sessions::read_files_from_memory(&in_memory);
    auto started = Clock::now();
    std::size_t bytes = 0;
    // Each record written as its reply text into memory used over and over:
    // a listing writes them into fresh blocks, whose first touch is the
    // machine's to price.
    std::string text;
    const auto listed =
        sessions::each_listed_session(*listing, bench::kListed, [&](protocol::SessionRecord&& record) {
          text.clear();
          if (listing->texts_are_utf8) {
            protocol::append_session_record_of_utf8(text, record);
          } else {
            protocol::append_session_record(text, record);
          }
          bytes += text.size();
        });
    const double ms = ms_since(started);
    sessions::read_files_from_memory(nullptr);
    if (!listed) std::exit(1);
    started = Clock::now();
    const std::size_t lines = bench::scan_in_memory(files, false);
    const double scanned = ms_since(started);
    started = Clock::now();
    const std::size_t lines_again = bench::scan_in_memory(files, true);
    const double buffered = ms_since(started);
    if (lines == 0 || lines != lines_again) std::exit(1);
    if (round == 0) continue;  // warms the caches and the allocator
    reply = bytes;
    reader_ms.push_back(ms);
    scan_ms.push_back(scanned);
    buffered_ms.push_back(buffered);
  }
  pin_this_thread(place.drain);
  const double gb = static_cast<double>(files.total) / 1e9;
  const auto rate = [gb](double ms) { return gb / (ms / 1e3); };
  std::printf(
      "  in memory, one thread (%s), fastest of %d: the reader %.1f ms (%.2f GB/s, records %.1f MB); UTF-8\n"
      "  check and line scan %.1f ms (%.2f GB/s): %.2fx; the same through a 1 MiB buffer %.1f ms (%.2f "
      "GB/s): "
      "%.2fx\n",
      place.one.list.c_str(), rounds, minimum(reader_ms), rate(minimum(reader_ms)),
      static_cast<double>(reply) / 1e6, minimum(scan_ms), rate(minimum(scan_ms)),
      minimum(reader_ms) / minimum(scan_ms), minimum(buffered_ms), rate(minimum(buffered_ms)),
      minimum(reader_ms) / minimum(buffered_ms));
}

void bench_tree(const bench::SessionTree& tree, const std::vector<Build>& builds, int rounds,
                const Placement& place) {
  const std::string discover = fmt::format(
      R"({{"jsonrpc":"2.0","id":1,"method":"sessions/discover","params":{{"limit":{}}}}})", bench::kListed);
  std::vector<Measure> measures = {
      {"sidecar discover", "zur-agent-adapter-sidecar", false, discover, &tree.opened, "", true},
      {"sidecar discover, 600 files", "zur-agent-adapter-sidecar", true, discover, &tree.opened,
       "sidecar discover", true},
  };
  Lookup lookup;
  if (tree.plugin == "codex") {
    lookup = codex_lookup(tree);
    measures.push_back({"codex-adapter discover", "zur-codex-adapter", false, discover, &tree.opened,
                        "sidecar discover", true});
    measures.push_back({"codex-adapter discover, 600 files", "zur-codex-adapter", true, discover,
                        &tree.opened, "sidecar discover", true});
    measures.push_back({"sidecar get", "zur-agent-adapter-sidecar", false, lookup.request, &tree.opened, ""});
    measures.push_back(
        {"codex-adapter get", "zur-codex-adapter", false, lookup.request, &lookup.opened, "sidecar get"});
  }
  std::printf("%s: %zu files (%.0f MB); a listing of %zu opens %zu (%.0f MB)\n", tree.plugin.c_str(),
              tree.files, static_cast<double>(tree.bytes) / 1e6, bench::kListed, tree.opened.size(),
              static_cast<double>(tree.opened_bytes) / 1e6);
  if (!lookup.opened.empty())
    std::printf("  the lookup of the last one listed, in zur-codex-adapter, opens %zu (%.0f MB)\n",
                lookup.opened.size(), static_cast<double>(bytes_of(lookup.opened)) / 1e6);
  std::map<std::string, std::string> replies;
  // A reader's own work alone, for whoever changes a reader and wants the
  // figure that does not move with the machine.
  if (std::getenv("ZUR_BENCH_IN_MEMORY_ONLY") == nullptr)
    for (const Cores* cores : {&place.one, &place.four})
      bench_on(tree, builds, rounds, measures, lookup, place, *cores, replies);
  bench_in_memory(tree, rounds, place);
}

void print_summary(const Placement& place) {
  std::printf(
      "summary, fastest runs: the listing and the floor on one core (%s), the listing on four (%s) against\n"
      "the floor on one core, the speed-up from one core to four; cat of the same files beside\n",
      place.one.list.c_str(), place.four.list.c_str());
  std::printf("  %-40s %9s %9s %7s %9s %7s %7s %9s %9s\n", "listing", "1 core", "floor", "ratio", "4 cores",
              "ratio", "1->4", "cat 1", "cat 4");
  for (const Row& row : summary) {
    std::printf("  %-40s %6.1f ms %6.1f ms %6.2fx %6.1f ms %6.2fx %6.2fx %6.1f ms %6.1f ms\n",
                row.name.c_str(), row.one, row.one_floor, row.one / row.one_floor, row.four,
                row.four / row.one_floor, row.one / row.four, row.one_cat, row.four_cat);
  }
}

// What writing a byte of each page of fresh memory costs here, per page:
// the price of every page a reply (or a buffer) takes new from the system.
double first_touch_us() {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  constexpr std::size_t kPage = 4096;
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto started = Clock::now();
    const auto memory = std::make_unique_for_overwrite<char[]>(kBytes);
    for (std::size_t at = 0; at < kBytes; at += kPage) memory[at] = 1;
    best = std::min(best, ms_since(started) * 1e3 / (kBytes / kPage));
  }
  return best;
}

// The first three figures of /proc/loadavg: the machine's load, which the
// figures depend on.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--floor") return bench::floor_main(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const Placement place = placement();
  std::printf("one core %s, four cores %s, replies read on %s; load average %s\n", place.one.list.c_str(),
              place.four.list.c_str(), place.drain.list.c_str(), load_average().c_str());
  pin_this_thread(place.one);
  std::printf("a first touch of a page of fresh memory costs %.2f us here\n", first_touch_us());
  pin_this_thread(place.drain);
  std::vector<std::string> agents(argv + std::min(argc, 2), argv + argc);
  if (agents.empty()) agents = bench::tree_agents();
  const char* named = std::getenv("ZUR_BENCH_PROFILES");
  const fs::path base = named ? named : "/tmp/zur-sessions-bench";
  std::vector<Build> builds;
  const char* programs = std::getenv("ZUR_BENCH_PROGRAMS");
  builds.push_back({"", programs ? programs : ZUR_PROGRAMS_DIR});
  if (const char* before = std::getenv("ZUR_BENCH_BEFORE")) builds.push_back({"before: ", before});
  for (const auto& agent : agents) {
    const bench::SessionTree tree = bench::session_tree(agent, base);
    bench_tree(tree, builds, rounds, place);
  }
  print_summary(place);
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
