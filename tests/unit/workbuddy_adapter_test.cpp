// The WorkBuddy adapter's task: which endpoints are taken, the desktop agent
// discovery and path, the fall-back to the CodeBuddy runtime, and when the
// desktop program is started. Desktop agents are the fake agent's HTTP
// server; Node is the fake agent.
#include "adapters/workbuddy/workbuddy_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "adapters/workbuddy/codebuddy_runtime.h"
#include "adapters/workbuddy/workbuddy_transcript.h"
#include "platform/filesystem.h"
#include "support/test_platform.h"
#include "support/wait_until.h"
#include "support/workbuddy_fake.h"

namespace zur::adapters {
namespace {

using namespace std::chrono_literals;
using test::agent_routes;
using test::FakeDesktopAgent;
using test::Json;
using test::step;
using test::transcript_line;
namespace fs = std::filesystem;

// Far above a loopback answer on a loaded machine: reached by no run that is
// meant to end before. A run meant to reach one limit shortens that one.
constexpr WorkBuddyLimits kRoomy{.probe = 20s, .post = 20s, .reply_window = 20s, .reply_poll = 50ms};
// Each of these cuts one limit below what a fake route takes: a 2500 ms health delay against a 1 s
// probe, a hanging post against a 1 s post, and an 800 ms window in which no new reply appears.
// That stage alone times out while the others keep kRoomy's 20 s.
constexpr WorkBuddyLimits kShortProbe{.probe = 1s, .post = 20s, .reply_window = 20s, .reply_poll = 50ms};
constexpr WorkBuddyLimits kShortPost{.probe = 20s, .post = 1s, .reply_window = 20s, .reply_poll = 50ms};
constexpr WorkBuddyLimits kShortWindow{.probe = 20s, .post = 20s, .reply_window = 800ms, .reply_poll = 50ms};

// desktop_agent_endpoint reads "endpoint" before "url" and trims surrounding spaces and trailing
// slashes. It keeps the scheme and host as written. It only accepts http or https with the host
// localhost, any 127.x.x.x address or [::1]. User info, look-alike host names, junk after the
// port, a hex address, another scheme and a missing scheme give no endpoint.
TEST(DesktopAgentEndpoint, OnlyLocalHttpEndpointsAreTaken) {
  struct Case {
    Json file;
    std::optional<std::string> endpoint;
  };
  const std::vector<Case> cases = {
      {{{"endpoint", " http://127.0.0.1:5000// "}}, "http://127.0.0.1:5000"},
      {{{"url", "http://localhost:1/"}}, "http://localhost:1"},
      {{{"endpoint", "https://[::1]:8443/agent/"}}, "https://[::1]:8443/agent"},
      {{{"endpoint", "HTTP://LocalHost"}}, "HTTP://LocalHost"},
      {{{"endpoint", "http://127.8.9.10:80"}, {"url", "http://example.com"}}, "http://127.8.9.10:80"},
      // An "endpoint" that is no text does not lead to "url".
      {{{"endpoint", nullptr}, {"url", "http://127.0.0.1:1"}}, {}},
      {{{"endpoint", " / "}}, {}},
      {{{"endpoint", "http://128.0.0.1:1"}}, {}},
      {{{"endpoint", "http://192.168.1.5:1"}}, {}},
      {{{"endpoint", "https://agent.example.com"}}, {}},
      {{{"endpoint", "http://127.0.0.1@example.com"}}, {}},
      {{{"endpoint", "http://127.0.0.1.example.com"}}, {}},
      {{{"endpoint", "http://localhost.example.com"}}, {}},
      {{{"endpoint", "http://127.0.0.1:80x"}}, {}},
      {{{"endpoint", "http://[::2]:1"}}, {}},
      {{{"endpoint", "http://0x7f000001:1"}}, {}},
      {{{"endpoint", "ftp://127.0.0.1"}}, {}},
      {{{"endpoint", "127.0.0.1:5000"}}, {}},
  };
  for (const Case& c : cases) {
    // The dumped file names the failing case, since the table has no case names.
    SCOPED_TRACE(c.file.dump());
    EXPECT_EQ(desktop_agent_endpoint(c.file), c.endpoint);
  }
  // A heartbeat counts only as a non-negative whole number. A negative, fractional, text or
  // missing "lastHeartbeat" reads as 0, the lowest value a uint64 heartbeat can have.
  const std::vector<std::pair<Json, std::uint64_t>> heartbeats = {{{{"lastHeartbeat", 5}}, 5},
                                                                  {{{"lastHeartbeat", -5}}, 0},
                                                                  {{{"lastHeartbeat", 1.5}}, 0},
                                                                  {{{"lastHeartbeat", "7"}}, 0},
                                                                  {Json::object(), 0}};
  for (const auto& [file, heartbeat] : heartbeats)
    EXPECT_EQ(desktop_agent_heartbeat(file), heartbeat) << file;
}

// Each test gets its own fake world and environment. env_ is built from world_, and runs_ from
// world_.file, so the members must stay declared in the order world_, env_, runs_.
class WorkBuddyTask : public ::testing::Test {
 protected:
  WorkBuddyTask() : env_(world_) {
    world_.app_stays = true;
    // The transcript ends with the assistant line "earlier reply". A desktop agent must write
    // something newer than that for its answer to count.
    test::write_text(world_.transcript("s-1"), transcript_line("user", "hi") + "\n" +
                                                   transcript_line("assistant", "earlier reply") + "\n");
    // By default the runtime succeeds. Tests that need the desktop path to be the only way to a
    // reply call runtime_replies("") again.
    runtime_replies("from the runtime");
  }

  // A runtime that records its runs and replies `text` (a failed run when empty).
  void runtime_replies(std::string_view text) {
    // Both record steps come before the outcome, so every run leaves one line in runs_ (what
    // runtime_runs counts) and its stdin in stdin.txt, whether or not it fails.
    Json steps = Json::array(
        {step("record_args", runs_.string()), step("record_stdin", world_.file("stdin.txt").string())});
    // An empty text makes a failed run. It writes "not logged in" to stderr and exits with 1,
    // which AFailedRuntimeRunStartsNoDesktopProgram expects as the task's error text.
    if (text.empty()) {
      steps.push_back(step("stderr", "not logged in"));
      steps.push_back(step("exit", 1));
    } else {
      steps.push_back(test::codebuddy_assistant(text));
      steps.push_back(test::codebuddy_result(text));
    }
    world_.script(Json::array({{{"program", "node"}, {"steps", steps}}}));
  }
  // Desktop program processes started by a test would otherwise outlive it and throw off the
  // before-and-after counts the next test takes.
  ~WorkBuddyTask() override { test::kill_children_named("WorkBuddy.exe"); }
  std::size_t runtime_runs() const { return test::file_lines(runs_).size(); }

  // Every call targets session s-1 with an empty workspace. With kRoomy as the default, only a
  // test that passes a short limit can reach a timeout.
  Result<AdapterTaskOutput> send(std::string prompt = "hello", const WorkBuddyLimits& limits = kRoomy) {
    return workbuddy_adapter_task(
        {.external_session_id = "s-1", .workspace_path = "", .prompt = std::move(prompt)}, limits);
  }
  // Turns each recorded request into "METHOD path" so that whole request sequences can be compared
  // at once.
  static std::vector<std::string> paths(const std::vector<Json>& requests) {
    std::vector<std::string> out;
    for (const Json& r : requests)
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }

  test::WorkBuddyWorld world_;
  test::WorldEnv env_;
  fs::path runs_ = world_.file("runtime_runs.jsonl");
};

TEST_F(WorkBuddyTask, AReplyThroughTheDesktopAgent) {
  // The health probe answers 204 and the post 202, so any 2xx status is accepted at both steps.
  // The agent then writes its reply into s-1's transcript, where the task picks it up.
  const FakeDesktopAgent agent(world_, "a", "s-1",
                               agent_routes(204, 202, world_.transcript("s-1"), "  from the desktop\n", 200));
  // A prompt that begins with "-p" checks that it reaches the agent's JSON body unchanged.
  const auto out = send("-p said the user");
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->status, "completed");
  EXPECT_EQ(out->final_text, "  from the desktop\n");  // as stored, not trimmed
  EXPECT_EQ(out->source, "workbuddy_gui_internal_agent");
  EXPECT_EQ(out->error, std::nullopt);
  // A reply from the desktop agent means no runtime run and, checked below, no desktop program
  // start.
  EXPECT_EQ(runtime_runs(), 0u);

  const auto requests = agent.requests();
  // The probe always comes before the post, and each is sent once.
  ASSERT_THAT(paths(requests), ::testing::ElementsAre("GET /health", "POST /internal/agent"));
  EXPECT_EQ(requests[1]["body"], R"({"prompt":"-p said the user"})");
  EXPECT_EQ(test::child_processes_named("WorkBuddy.exe"), 0u);
}

// Each case breaks one stage of the desktop path. Every case must then end with exactly one
// runtime run giving the reply and exactly one more desktop program process. The recorded requests
// show how far the desktop path got before it gave up.
TEST_F(WorkBuddyTask, FallsBackToTheRuntimeAndStartsTheDesktopProgramOnce) {
  struct Case {
    std::string name;
    Json routes;
    std::vector<std::string> requests;
    WorkBuddyLimits limits = kRoomy;
  };
  const fs::path transcript = world_.transcript("s-1");
  const std::vector<Case> cases = {
      {"unhealthy", agent_routes(503), {"GET /health"}},
      {"a redirect is not health",
       Json::array(
           {{{"method", "GET"}, {"path", "/health"}, {"status", 302}, {"headers", {{"Location", "/ok"}}}}}),
       {"GET /health"}},
      {"a probe slower than its limit",
       Json::array({{{"method", "GET"}, {"path", "/health"}, {"status", 200}, {"delay_ms", 2500}}}),
       {"GET /health"},
       kShortProbe},
      {"the post refused", agent_routes(200, 500), {"GET /health", "POST /internal/agent"}},
      {"a post slower than its limit",
       Json::array({{{"method", "GET"}, {"path", "/health"}, {"status", 200}},
                    {{"method", "POST"}, {"path", "/internal/agent"}, {"hang", true}}}),
       {"GET /health", "POST /internal/agent"},
       kShortPost},
      {"no new reply within the window", agent_routes(200, 200), {"GET /health", "POST /internal/agent"},
       kShortWindow},
      // A line that repeats the last reply is no new reply.
      {"the same text again",
       agent_routes(200, 200, transcript, "earlier reply", 0),
       {"GET /health", "POST /internal/agent"},
       kShortWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the sessions folder removes the previous case's agent file, so each case discovers
    // only its own agent.
    fs::remove_all(world_.workbuddy() / "sessions");
    // These counts are taken per case because processes from earlier cases stay alive until the
    // fixture is destroyed.
    const std::size_t apps_before = test::child_processes_named("WorkBuddy.exe");
    const std::size_t runs_before = runtime_runs();
    // The agent is declared inside the loop, so its server ends with each case.
    const FakeDesktopAgent agent(world_, c.name, "s-1", c.routes);
    const auto out = send("hello", c.limits);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->status, "completed");
    EXPECT_EQ(out->final_text, "from the runtime");
    EXPECT_EQ(out->source, "workbuddy_cli_session");
    EXPECT_EQ(runtime_runs(), runs_before + 1);
    EXPECT_EQ(paths(agent.requests()), c.requests);
    EXPECT_EQ(test::child_processes_named("WorkBuddy.exe"), apps_before + 1);
  }
  // The prompt reached the runtime as it was sent.
  EXPECT_EQ(test::read_file(world_.file("stdin.txt")), "hello");
}

// The runtime fails here, so any reply must come through a desktop agent. The text "fresh reply"
// proves which agent got the prompt.
TEST_F(WorkBuddyTask, WhichAgentIsAsked) {
  runtime_replies("");
  const fs::path transcript = world_.transcript("s-1");
  // Another conversation's agent, and endpoints that are not taken, are never asked.
  const FakeDesktopAgent other(world_, "other", "s-2", agent_routes(200));
  // This endpoint names other's port in hex form. Were it taken, the post would land on other, so
  // other's empty request list checks both agents.
  const FakeDesktopAgent remote(world_, "remote", "s-1", agent_routes(200),
                                {{"endpoint", "http://0x7f000001:" + other.port()}});
  // Both of its addresses are refused: the endpoint carries user info and the url is not a URL.
  const FakeDesktopAgent with_user(world_, "user", "s-1", agent_routes(200),
                                   {{"url", "x"}, {"endpoint", "http://me@127.0.0.1:1"}});
  // stale reads as heartbeat 0, and sick has the highest heartbeat, 9, but fails its probe. That
  // leaves fresh, at 7, as the newest healthy agent.
  const FakeDesktopAgent stale(world_, "stale", "s-1", agent_routes(200), {{"lastHeartbeat", -5}});
  const FakeDesktopAgent fresh(world_, "fresh", "s-1", agent_routes(200, 202, transcript, "fresh reply", 0),
                               {{"lastHeartbeat", 7}});
  const FakeDesktopAgent sick(world_, "sick", "s-1", agent_routes(503), {{"lastHeartbeat", 9}});
  const auto out = send();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->final_text, "fresh reply");
  // An agent registered for session s-2 is not even probed for s-1.
  EXPECT_TRUE(other.requests().empty());
  // Every healthy candidate is probed, the newest heartbeat gets the prompt.
  EXPECT_THAT(paths(stale.requests()), ::testing::ElementsAre("GET /health"));
  EXPECT_THAT(paths(sick.requests()), ::testing::ElementsAre("GET /health"));
  EXPECT_THAT(paths(fresh.requests()), ::testing::ElementsAre("GET /health", "POST /internal/agent"));
}

// With equal heartbeats, the agent that the directory listing names first wins. The test reads
// that order back instead of assuming one.
TEST_F(WorkBuddyTask, OnATieTheFirstListedAgentIsAsked) {
  const fs::path transcript = world_.transcript("s-1");
  const FakeDesktopAgent one(world_, "one", "s-1", agent_routes(200, 202, transcript, "reply", 0),
                             {{"lastHeartbeat", 3}});
  const FakeDesktopAgent two(world_, "two", "s-1", agent_routes(200, 202, transcript, "reply", 0),
                             {{"lastHeartbeat", 3}});
  auto listing = platform::list_directory(world_.workbuddy() / "sessions");
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->size(), 2u);
  const bool one_first = listing->front().path.filename() == "one.json";
  ASSERT_TRUE(send().has_value());
  // The chosen agent sees the probe and the post, 2 requests, while the other sees only its probe.
  EXPECT_EQ((one_first ? one : two).requests().size(), 2u);
  EXPECT_EQ((one_first ? two : one).requests().size(), 1u);
}

// Without the session's transcript there is nowhere to watch for a reply. The healthy agent is
// probed but never posted to, and the runtime answers.
TEST_F(WorkBuddyTask, NothingIsPostedWithoutATranscript) {
  fs::remove(world_.transcript("s-1"));
  const FakeDesktopAgent agent(world_, "a", "s-1", agent_routes(200));
  const auto out = send();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->source, "workbuddy_cli_session");
  EXPECT_THAT(paths(agent.requests()), ::testing::ElementsAre("GET /health"));
}

// The agent's session is blank, so any request reaching it would show that blank input got past
// the check.
TEST_F(WorkBuddyTask, ABlankSessionOrPromptStartsNothing) {
  const FakeDesktopAgent agent(world_, "a", "  ", agent_routes(200));
  // A tab-and-space session and a prompt of only U+3000 both count as blank. The check trims
  // Unicode White_Space, not just ASCII spaces, and it runs before any probe or runtime run.
  for (const auto& [session, prompt] :
       std::vector<std::pair<std::string, std::string>>{{" \t", "hi"}, {"s-1", "\u3000"}}) {
    auto out = workbuddy_adapter_task(
        {.external_session_id = session, .workspace_path = "", .prompt = prompt}, kRoomy);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), "session_id and prompt are required");
  }
  EXPECT_TRUE(agent.requests().empty());
  EXPECT_EQ(runtime_runs(), 0u);
}

// A runtime run that fails still gives a value, with status "failed" and the run's stderr as
// error. A runtime that can't be found gives an error instead. In neither case is the desktop
// program started.
TEST_F(WorkBuddyTask, AFailedRuntimeRunStartsNoDesktopProgram) {
  runtime_replies("");
  const std::size_t apps_before = test::child_processes_named("WorkBuddy.exe");
  const auto out = send();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, "failed");
  EXPECT_EQ(out->error, "not logged in");
  // With PATH pointing at an empty location, the runtime's interpreter can't be found.
  env_.env().set("PATH", world_.file("nothing").string());
  const auto missing = send();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "codebuddy runtime not found (node + codebuddy script)");
  EXPECT_EQ(test::child_processes_named("WorkBuddy.exe"), apps_before);
}

// The programs of the desktop program processes started since `before`, as
// each was started.
std::vector<fs::path> apps_started_since(const std::vector<std::int64_t>& before) {
  // Ids already present before are left out, so processes from earlier cases don't count. The
  // result follows the order children_named gives.
  std::vector<fs::path> programs;
  for (const std::int64_t pid : test::children_named("WorkBuddy.exe")) {
    if (std::ranges::find(before, pid) == before.end()) programs.push_back(test::program_of(pid));
  }
  return programs;
}

// The cases set the order in which the desktop program is looked for. An existing program named by
// WORKBUDDY_BIN comes first, then the per-user install, then the install under ProgramFiles. A
// missing WORKBUDDY_BIN target is passed over, but the first existing candidate is the only one
// started.
TEST_F(WorkBuddyTask, WhichDesktopProgramIsStarted) {
  const fs::path in_profile =
      world_.home() / "AppData" / "Local" / "Programs" / "WorkBuddy" / "WorkBuddy.exe";
  const fs::path in_programs = world_.file("Program Files") / "WorkBuddy" / "WorkBuddy.exe";
  test::install_fake_agent(in_profile.parent_path(), "WorkBuddy.exe");
  test::install_fake_agent(in_programs.parent_path(), "WorkBuddy.exe");
  // ProgramFiles points inside the world, so the machine's real installs are never chosen.
  env_.env().set("ProgramFiles", world_.file("Program Files").string());
  struct Case {
    std::optional<std::string> bin;
    bool keep_profile_install;
    std::vector<fs::path> started;
  };
  const std::vector<Case> cases = {
      {world_.app().string(), true, {world_.app()}},
      {world_.file("missing.exe").string(), true, {in_profile}},
      {std::nullopt, true, {in_profile}},
      // The first existing candidate is a folder: its start fails and no later one is tried.
      {world_.root().string(), true, {}},
      {std::nullopt, false, {in_programs}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bin.value_or("unset"));
    // The per-user install stays deleted for every later case, so this case must remain last.
    if (!c.keep_profile_install) fs::remove(in_profile);
    env_.env().set("WORKBUDDY_BIN", c.bin);
    // Both snapshots are per case, since each case adds processes and start lines.
    const std::vector<std::int64_t> before = test::children_named("WorkBuddy.exe");
    const std::size_t starts_before = test::file_lines(world_.app_starts()).size();
    start_workbuddy_app();
    // A started program is only sure to show its name and arguments once it
    // runs its script: it notes that first.
    EXPECT_TRUE(test::wait_until(
        [&] { return test::file_lines(world_.app_starts()).size() >= starts_before + c.started.size(); }));
    EXPECT_EQ(apps_started_since(before), c.started);
    // Windows keeps the file of a running program.
    test::kill_children_named("WorkBuddy.exe");
  }
}

// find_jsonl_by_stem searches subfolders for exactly "<stem>.jsonl". The ".json" file and the
// differently cased "S-1.jsonl" are passed over, and an empty stem or a missing root gives
// nothing.
TEST(WorkBuddyTranscript, FindsAndReadsTheTranscript) {
  test::TempDir dir;
  const fs::path root = dir / "projects";
  test::write_text(root / "a" / "s-1.json", "");
  test::write_text(root / "a" / "S-1.jsonl", "");
  const fs::path wanted = root / "b" / "deep" / "s-1.jsonl";
  // Only assistant lines with a non-blank text part of type text or output_text count. A CRLF
  // ending is accepted, and non-JSON lines, plain-string content, blank text, user lines and image
  // parts are skipped, which leaves "one" and "two".
  test::write_text(wanted, transcript_line("assistant", "one") + "\r\n" + "not json\n" +
                               Json{{"type", "message"}, {"role", "assistant"}, {"content", "plain"}}.dump() +
                               "\n" + transcript_line("assistant", "  ") + "\n" +
                               transcript_line("user", "question") + "\n" +
                               transcript_line("assistant", "two", "output_text") + "\n" +
                               transcript_line("assistant", "image", "image") + "\n");
  // A link back to the root must not send the search round forever.
  const auto no_links = test::symlink_skip_reason();
  // Where links can't be made, the search is still checked below, just without the loop.
  if (!no_links) fs::create_directory_symlink(root, root / "b" / "loop");
  EXPECT_EQ(find_jsonl_by_stem(root, "s-1"), wanted);
  EXPECT_EQ(find_jsonl_by_stem(root, "s-2"), std::nullopt);
  EXPECT_EQ(find_jsonl_by_stem(root, ""), std::nullopt);
  EXPECT_EQ(find_jsonl_by_stem(dir / "missing", "s-1"), std::nullopt);

  const auto reply = read_workbuddy_transcript_reply(wanted);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->count, 2u);
  EXPECT_EQ(reply->last_text, "two");
  EXPECT_FALSE(reply->line_being_written);
  // Read while the assistant writes its next line, cut before its text and
  // inside a character: the read says so, and counts the lines before it.
  const std::string next = transcript_line("assistant", "三");
  // One cut falls just before the character's bytes and one falls after its first byte. Either way
  // the unfinished last line is flagged, not treated as an error, and the count stops at the
  // finished line.
  for (const std::size_t cut : {next.find("三"), next.find("三") + 1}) {
    test::write_text(dir / "growing.jsonl", transcript_line("assistant", "one") + "\n" + next.substr(0, cut));
    const auto caught = read_workbuddy_transcript_reply(dir / "growing.jsonl");
    ASSERT_TRUE(caught.has_value()) << caught.error().message();
    EXPECT_EQ(caught->count, 1u);
    EXPECT_EQ(caught->last_text, "one");
    EXPECT_TRUE(caught->line_being_written);
  }
  // A complete line that is not UTF-8 is an error, unlike a non-JSON line, which is only skipped.
  test::write_text(dir / "bad.jsonl", "\xc3\x28\n");
  EXPECT_EQ(read_workbuddy_transcript_reply(dir / "bad.jsonl").error().message(),
            "stream did not contain valid UTF-8");
  EXPECT_FALSE(read_workbuddy_transcript_reply(dir / "missing.jsonl").has_value());
  // The skip comes last so that every check above still runs when links are unavailable.
  if (no_links) GTEST_SKIP() << *no_links << ": the search was not tried with a link round to its root";
}

TEST(WorkBuddyAdapter, StatusAndListing) {
  test::WorkBuddyWorld world;
  test::WorldEnv env(world);
  const WorkBuddyAdapter adapter;
  EXPECT_EQ(adapter.id(), "workbuddy");
  EXPECT_TRUE(adapter.adapter_status().sessions_importable);
  EXPECT_TRUE(adapter.adapter_status().conversation_available);
  // A missing runtime script turns off conversation but leaves session import on.
  env.env().set("WORKBUDDY_CODEBUDDY_BIN", world.file("missing.js").string());
  EXPECT_FALSE(adapter.adapter_status().conversation_available);
  EXPECT_TRUE(adapter.adapter_status().sessions_importable);
  // run_task starts nothing until the task is called.
  const std::size_t before = test::file_lines(world.app_starts()).size();
  { auto task = adapter.run_task({.external_session_id = "s", .workspace_path = "", .prompt = "p"}); }
  // Building and dropping the task without calling it writes no start line.
  EXPECT_EQ(test::file_lines(world.app_starts()).size(), before);
}

}  // namespace
}  // namespace zur::adapters
