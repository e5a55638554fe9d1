// Every agent's session listing as a host sees it: from starting the program
// to the last byte of its reply, through the real `zur-agent-adapter-sidecar`
// (and, for Codex, `zur-codex-adapter`), against `cat` of the files that the
// listing opens writing to /dev/null, which reads every byte once: the
// floor any listing of those files stands on.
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
// page cache). Pin it with taskset: cat and the programs then run on the
// same cores, which the first line names with the load average. ZUR_BENCH_PROGRAMS=<folder> runs the
// programs found there instead; ZUR_BENCH_BEFORE=<folder> adds an earlier
// build's programs to every round, and their replies are compared byte for
// byte with these.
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
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "session_trees.h"
#include "sessions/codex_reader.h"
#include "sessions/session_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zur;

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

// Starts `argv` with HOME=profile and the plugin id; standard output goes to
// /dev/null when `to_null`, else into a pipe.
Child spawn(const std::vector<std::string>& argv, const fs::path& profile, const std::string& plugin,
            bool to_null) {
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
  if (posix_spawn(&child.pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  return child;
}

// cat of `files` into /dev/null: start to exit.
Run run_cat(const std::vector<fs::path>& files) {
  std::vector<std::string> argv = {"/bin/cat"};
  for (const auto& f : files) argv.push_back(f.string());
  const auto started = std::chrono::steady_clock::now();
  Child child = spawn(argv, "/", "", true);
  close(child.in);
  close(child.out);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  Run run;
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  run.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// Starts `program`, writes `request` as one frame, reads standard output
// until the frame's body is complete, then asks it to shut down and reaps
// it. `keep` keeps the reply's body; otherwise it is counted and dropped.
Run run_program(const fs::path& program, const fs::path& profile, const std::string& plugin,
                const std::string& request, bool keep) {
  const auto started = std::chrono::steady_clock::now();
  Child child = spawn({program.string()}, profile, plugin, false);
  write_frame(child.in, request);
  Run run;
  std::string got;
  std::vector<char> buffer(1 << 20);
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
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // The child's own high-water mark, read while it still runs: the rusage
  // of a spawned child would start from this (much larger) process's.
  run.peak_kb = high_water_kb(child.pid);
  write_frame(child.in, R"({"jsonrpc":"2.0","id":99,"method":"shutdown"})");
  close(child.in);
  while (read(child.out, buffer.data(), buffer.size()) > 0) {
  }
  close(child.out);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  run.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
  if (want == std::string::npos || run.bytes < want) {
    std::fprintf(stderr, "%s gave no whole reply\n", program.c_str());
    std::exit(1);
  }
  if (keep) run.body = got.substr(got.find("\r\n\r\n") + 4);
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

// Runs every measure of one tree `rounds` times, interleaved with cat, and
// prints the medians.
void bench_tree(const bench::SessionTree& tree, const std::vector<Build>& builds, int rounds) {
  const std::string discover = fmt::format(
      R"({{"jsonrpc":"2.0","id":1,"method":"sessions/discover","params":{{"limit":{}}}}})", bench::kListed);
  std::vector<Measure> measures = {
      {"sidecar discover", "zur-agent-adapter-sidecar", false, discover, &tree.opened, ""},
      {"sidecar discover, 600 files", "zur-agent-adapter-sidecar", true, discover, &tree.opened,
       "sidecar discover"},
  };
  Lookup lookup;
  if (tree.plugin == "codex") {
    lookup = codex_lookup(tree);
    measures.push_back(
        {"codex-adapter discover", "zur-codex-adapter", false, discover, &tree.opened, "sidecar discover"});
    measures.push_back({"codex-adapter discover, 600 files", "zur-codex-adapter", true, discover,
                        &tree.opened, "sidecar discover"});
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

  std::map<const std::vector<fs::path>*, Series> cats;
  std::map<std::string, Series> series;
  std::map<std::string, std::string> replies;  // of the first build, by measure
  // A round that is not counted, so that every file is in the page cache
  // (warm) for the first counted one: cat and the programs alike.
  for (const std::vector<fs::path>* files :
       std::initializer_list<const std::vector<fs::path>*>{&tree.opened, &lookup.opened}) {
    if (!files->empty()) run_cat(*files);
  }
  for (const auto& m : measures)
    run_program(builds.front().folder / m.program, m.small ? tree.small_profile : tree.profile, tree.plugin,
                m.request, false);
  for (int round = 0; round < rounds; ++round) {
    for (const std::vector<fs::path>* files :
         std::initializer_list<const std::vector<fs::path>*>{&tree.opened, &lookup.opened}) {
      if (!files->empty()) cats[files].add(run_cat(*files));
    }
    for (const auto& build : builds) {
      for (const auto& m : measures) {
        const bool keep = round == 0;
        Run run = run_program(build.folder / m.program, m.small ? tree.small_profile : tree.profile,
                              tree.plugin, m.request, keep);
        series[build.label + m.name].add(run);
        if (!keep) continue;
        const std::string& reference = m.same_reply_as.empty() ? m.name : m.same_reply_as;
        // The id differs from request to request; everything after it must not.
        const std::string tail = run.body.substr(run.body.find(','));
        if (&build == &builds.front() && m.same_reply_as.empty()) {
          replies[m.name] = tail;
          if (m.name == "sidecar discover") report_reply(run.body);
        } else if (replies[reference] != tail) {
          std::printf("  the reply of %s%s differs from that of %s\n", build.label.c_str(), m.name.c_str(),
                      reference.c_str());
        }
      }
    }
  }
  std::printf(
      "  %d interleaved runs: start to the last byte of the reply (median, fastest), their ratios to\n"
      "  those of cat of the same files into /dev/null, the child's CPU time (median), its peak memory\n",
      rounds);
  for (const auto& [files, s] : cats) {
    std::printf("  %-40s %7.1f ms %7.1f ms                cpu %7.1f ms\n",
                files == &tree.opened ? "cat of the listing's files" : "cat of the lookup's files",
                median(s.ms), minimum(s.ms), median(s.cpu_ms));
  }
  for (const auto& build : builds) {
    for (const auto& m : measures) {
      const Series& s = series[build.label + m.name];
      const Series& cat = cats[m.cat_files];
      std::printf("  %-40s %7.1f ms %7.1f ms  %5.2fx %5.2fx  cpu %7.1f ms  peak %6.1f MB\n",
                  (build.label + m.name).c_str(), median(s.ms), minimum(s.ms), median(s.ms) / median(cat.ms),
                  minimum(s.ms) / minimum(cat.ms), median(s.cpu_ms), static_cast<double>(s.peak_kb) / 1024.0);
    }
  }
}

}  // namespace

// The processors this process (and every child, which inherits its mask)
// may run on, as a taskset list, and how many.
std::string pinned_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "unknown";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!list.empty()) list += ',';
    list += last == cpu ? std::to_string(cpu) : fmt::format("{}-{}", cpu, last);
    cpu = last;
  }
  return fmt::format("{} ({} of them)", list, CPU_COUNT(&set));
}

// The first three figures of /proc/loadavg: the machine's load, which the
// figures depend on.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  std::printf("cores: %s; load average %s\n", pinned_cores().c_str(), load_average().c_str());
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
    bench_tree(tree, builds, rounds);
  }
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
