// Finding and running the CodeBuddy runtime, and reading its event stream.
#include "adapters/workbuddy/codebuddy_runtime.h"

#include <fmt/format.h>

#include <utility>

#include "adapters/agent_finders.h"
#include "adapters/error_line.h"
#include "adapters/lines_already_written.h"
#include "adapters/prompt_feeder.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/line_reader.h"
#include "platform/multiplex.h"
#include "platform/path_search.h"
#include "sessions/content_parts.h"
#include "sessions/session_files.h"
#include "sessions/workbuddy_reader.h"
#include "util/exit_status.h"
#include "util/unicode.h"

namespace zur::adapters {
namespace {

namespace fs = std::filesystem;

// The install folders' candidates, in the order they are tried.
std::vector<fs::path> script_candidates() {
  // The path inside an install folder: under each root the "bin" script is tried before the "dist"
  // JavaScript file.
  const fs::path unpacked = fs::path("resources") / "app.asar.unpacked" / "cli";
  const fs::path bin_script = unpacked / "bin" / "codebuddy";
  const fs::path dist_script = unpacked / "dist" / "codebuddy.js";
  std::vector<fs::path> candidates;
  // Each program-files root the environment names adds two candidates; a variable that is not set
  // adds nothing.
  for (const std::string_view root : {"ProgramFiles", "ProgramFiles(x86)"}) {
    const auto folder = platform::env_path(root);
    if (!folder) continue;
    const fs::path install = *folder / "WorkBuddy";
    candidates.push_back(install / bin_script);
    candidates.push_back(install / dist_script);
  }
  // The per-user install adds only the bin script, tried after the program-files roots.
  if (const auto profile = platform::profile_folder()) {
    candidates.push_back(*profile / "AppData" / "Local" / "Programs" / "WorkBuddy" / bin_script);
  }
  return candidates;
}

// Takes the lookup unchecked: a missing "content" or one that is no array fails get_array and
// gives nothing.
std::optional<std::string> joined_output_text(simdjson::simdjson_result<simdjson::dom::element> content) {
  simdjson::dom::array parts;
  if (content.get_array().get(parts) != simdjson::SUCCESS) return std::nullopt;
  std::string text = sessions::join_lines(sessions::output_text_parts(parts));
  // A join of only white space counts as no text, so it never enters the replies.
  if (is_blank(text)) return std::nullopt;
  return text;
}

// The text a failed "result" event gives for its failure: its "result"
// string, else the first string of its "errors".
std::optional<std::string> result_failure_text(simdjson::dom::element event) {
  std::string_view text;
  // A string "result" wins; an absent or non-string one falls through to "errors", where entries
  // that are not strings are skipped.
  if (event["result"].get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  simdjson::dom::array errors;
  if (event["errors"].get_array().get(errors) != simdjson::SUCCESS) return std::nullopt;
  for (const simdjson::dom::element error : errors) {
    if (error.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WorkBuddyRuntime> find_workbuddy_runtime() {
  // The override variable comes before the PATH search; without Node the function returns before
  // any script lookup.
  auto node = first_override({"NODE_BIN"});
  if (!node) node = platform::search_path({"node.exe", "node"});
  if (!node) return std::nullopt;
  auto script = first_override({"WORKBUDDY_CODEBUDDY_BIN"});
  if (!script) script = first_existing(script_candidates());
  if (!script) script = platform::search_path({"codebuddy"});
  if (!script) return std::nullopt;
  return WorkBuddyRuntime{.node = std::move(*node), .script = std::move(*script)};
}

std::optional<std::string> workbuddy_message_text(simdjson::dom::element message) {
  return joined_output_text(message["content"]);
}

void workbuddy_event_text(simdjson::dom::element event, CodeBuddyTexts& texts) {
  // An event without a string "type" reads as empty, matches no branch and changes nothing.
  const std::string_view type = sessions::string_or_empty(event["type"]);
  if (type == "error") {
    // A "message" of another type still hides "error".
    auto message = event["message"];
    // "error" is read only when "message" is absent; a "message" that is present but not a string
    // adds nothing, and "error" is not tried.
    auto value = message.error() == simdjson::NO_SUCH_FIELD ? event["error"] : message;
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) texts.errors.emplace_back(text);
  } else if (type == "result") {
    bool is_error = false;
    // A failed result adds its "result" string to the errors and marks the run failed; it never
    // adds to the replies, so the final text then comes from earlier messages only.
    if (event["is_error"].get_bool().get(is_error) == simdjson::SUCCESS && is_error) {
      std::string_view text;
      if (event["result"].get_string().get(text) == simdjson::SUCCESS) texts.errors.emplace_back(text);
      texts.result_failed = true;
      texts.result_error = result_failure_text(event);
      return;
    }
    // A successful result's trimmed text goes both into the replies and into result_text; a blank
    // one sets neither, so the joined replies stand.
    const std::string_view text = trim(sessions::string_or_empty(event["result"]));
    if (text.empty()) return;
    texts.replies.emplace_back(text);
    texts.result_text = std::string(text);
  } else if (type == "message") {
    // Messages of any other role are ignored.
    if (sessions::string_or_empty(event["role"]) != "assistant") return;
    if (auto text = workbuddy_message_text(event)) texts.replies.push_back(std::move(*text));
  } else if (type == "assistant") {
    // The same content array nested under "message"; a missing pointer is an error that
    // joined_output_text turns into nothing.
    if (auto text = joined_output_text(event.at_pointer("/message/content")))
      texts.replies.push_back(std::move(*text));
  }
}

void take_codebuddy_stdout_line(simdjson::dom::parser& parser, const std::string& line,
                                CodeBuddyTexts& texts) {
  if (is_blank(line)) return;
  simdjson::dom::element event;
  // A line that is not valid JSON is dropped without a trace and does not fail the run.
  if (sessions::parse_json_line(parser, line, false).get(event) != simdjson::SUCCESS) return;
  workbuddy_event_text(event, texts);
}

void take_codebuddy_stderr_line(std::string line, CodeBuddyTexts& texts) {
  if (!is_blank(line)) texts.errors.push_back(std::move(line));
}

AdapterTaskOutput codebuddy_outcome(const CodeBuddyTexts& texts, const platform::ExitStatus& exit,
                                    std::string_view session_id) {
  std::string final_text;
  // The result text replaces the joined replies: an assistant event "Hi" then a result "Hi" leave
  // replies ["Hi", "Hi"] and result_text "Hi", giving "Hi" rather than "Hi\n\nHi".
  if (texts.result_text) {
    final_text = *texts.result_text;
  } else {
    // Without a result text the replies are joined with a blank line between them and the whole is
    // trimmed.
    for (std::size_t i = 0; i < texts.replies.size(); ++i) {
      if (i > 0) final_text += "\n\n";
      final_text += texts.replies[i];
    }
    final_text = std::string(trim(final_text));
  }
  // Node's deprecation notices come before the line that says what went wrong.
  const auto error_or = [&texts](std::string fallback) {
    return first_error_line(texts.errors, "DeprecationWarning").value_or(std::move(fallback));
  };
  const std::string exited = exited_with_status("codebuddy", exit.code);
  const std::string silent = fmt::format("codebuddy session {} produced no assistant text", session_id);
  // The final text is kept even when the status stays "failed", so partial replies are still
  // returned beside the error.
  AdapterTaskOutput output{
      .status = "failed", .final_text = final_text, .source = std::string(kCodeBuddySource), .error = {}};
  // Cases in order: a failed result event decides first, even with exit code 0; then a nonzero
  // exit; then a clean exit completes only with non-empty text. A failed result without text of
  // its own falls back to the first error line, else the silent or exit message.
  if (texts.result_failed) {
    output.error = texts.result_error ? *texts.result_error : error_or(exit.success() ? silent : exited);
  } else if (!exit.success()) {
    output.error = error_or(exited);
  } else if (!final_text.empty()) {
    output.status = "completed";
  } else {
    output.error = error_or(silent);
  }
  return output;
}

Result<AdapterTaskOutput> run_codebuddy(const std::string& session_id, const std::string& workspace_path,
                                        const std::string& prompt) {
  auto runtime = find_workbuddy_runtime();
  if (!runtime) return fail("codebuddy runtime not found (node + codebuddy script)");

  platform::StartOptions options{
      .program = runtime->node,
      .args = {runtime->script, "--session-id", session_id, "-p", "--output-format", "stream-json"},
      .stdin_mode = platform::Stdio::Pipe,
      .stdout_mode = platform::Stdio::Pipe,
      .stderr_mode = platform::Stdio::Pipe,
      .no_window = true,
      // Left to end by itself, on success and failure alike: the runtime
      // writes the conversation's files until it ends, and a kill could
      // leave them cut.
      .stop = platform::StopRule::Release,
  };
  // The workspace is added only when it is non-blank and exists; otherwise the runtime gets no
  // --add-dir and keeps the inherited working folder.
  if (!is_blank(workspace_path) && platform::exists(platform::path_from_text(workspace_path))) {
    options.args.insert(options.args.end(), {"--add-dir", workspace_path});
    options.cwd = workspace_path;
  }
  // The runtime keeps its conversations under its configuration folder; it
  // must be the one the sessions were listed from, or the id resumes nothing.
  if (auto home = sessions::workbuddy_home())
    options.env.emplace_back("CODEBUDDY_CONFIG_DIR", platform::path_text(*home));

  // Any early return after the start leaves the child running, as the Release rule lets it end by
  // itself.
  auto started = platform::Child::start(options);
  if (!started) return fail(std::move(started.error()).context("failed to start codebuddy"));
  platform::Child child = std::move(*started);
  auto stdout_stream = child.take_stdout();
  if (!stdout_stream) return fail("failed to capture stdout");
  auto stderr_stream = child.take_stderr();
  if (!stderr_stream) return fail("failed to capture stderr");
  auto stdin_stream = child.take_stdin();
  if (!stdin_stream) return fail("failed to capture stdin");
  // Declared before the readers, the feeder is destroyed after them on return; its destructor
  // stops a write still waiting and joins the thread, so the write thread never outlives this
  // call.
  PromptFeeder feeder(std::move(*stdin_stream), prompt);

  platform::LineReader out(std::move(*stdout_stream));
  platform::LineReader err(std::move(*stderr_stream));
  CodeBuddyTexts texts;
  simdjson::dom::parser parser;
  // Output lines and error lines are handled as they arrive, each sorted by its stream into the
  // same texts; a read error returns before the wait.
  ZUR_TRY(platform::read_lines_together(out, &err, [&](platform::StreamId stream, std::string line) {
    if (stream == platform::StreamId::Stdout) {
      take_codebuddy_stdout_line(parser, line, texts);
    } else {
      take_codebuddy_stderr_line(std::move(line), texts);
    }
  }));

  // The wait has no limit; standard error is read again only after it, because a fatal line
  // written just before the exit may still sit unread in the pipe.
  ZUR_ASSIGN_OR_RETURN(auto exit, child.wait());
  ZUR_TRY(take_lines_already_written(
      err, [&texts](std::string line) { take_codebuddy_stderr_line(std::move(line), texts); }));
  // The outcome is built from everything gathered, including lines from the final drain.
  return codebuddy_outcome(texts, exit, session_id);
}

}  // namespace zur::adapters
