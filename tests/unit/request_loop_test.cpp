// The request loop both programs share: what each kind of answer writes,
// and how the two programs' rules end the loop.
#include "protocol/request_loop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/pipe_feed.h"

namespace zur::protocol {
namespace {

// Keeps every frame written, and whether the last one was written as such.
class RecordingSink final : public FrameSink {
 public:
  // Refuses any frame after the last one, so a loop that kept writing would get a failure instead
  // of having that frame recorded.
  Result<void> write_frame(std::string_view body) override {
    if (closed) return fail("closed");
    frames.emplace_back(body);
    return {};
  }
  Result<void> write_last_frame(std::string_view body) override {
    // Marks the sink closed only once the frame has been kept; a refused frame leaves closed
    // unchanged.
    ZUR_TRY(write_frame(body));
    closed = true;
    return {};
  }

  std::vector<std::string> frames;
  bool closed = false;
};

// Frames one request: a JSON-RPC body with the given id, method and raw params text, behind a
// Content-Length header that counts its bytes, so 中 counts as three. The doubled braces in the
// format are literal braces.
std::string request(int id, std::string_view method, std::string_view params = "null") {
  const std::string body = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, params);
  return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}

// Gives one method per kind of answer. echo returns its params as a tree, written hands back text
// that is sent as it is, refused gives an error reply, later writes nothing now, and fails returns
// a failure.
MethodTable test_methods() {
  return {
      {"echo", [](JsonRpcRequest& r) -> Result<Answer> { return r.params.tree(); }},
      {"written", [](JsonRpcRequest&) -> Result<Answer> { return WrittenReply{"RAW"}; }},
      {"refused", [](JsonRpcRequest&) -> Result<Answer> { return ErrorReply{"no"}; }},
      {"later", [](JsonRpcRequest&) -> Result<Answer> { return ReplyLater{}; }},
      {"fails", [](JsonRpcRequest&) -> Result<Answer> { return fail("broken"); }},
  };
}

constexpr LoopRules kGeneral{.header_rule = HeaderRule::AnyCaseFirstQualifying,
                             .end_of_input_ends_cleanly = true,
                             .failures_are_answered = true};
constexpr LoopRules kCodex{.header_rule = HeaderRule::ExactPrefixFirstLine,
                           .end_of_input_ends_cleanly = false,
                           .failures_are_answered = false};

TEST(RequestLoop, AnswersAndEndsByTheProgramsRules) {
  const std::string answered =
      request(1, "echo", R"({"b":1,"a":"中"})") + request(2, "Echo") + request(3, "written") +
      request(4, "refused") + request(5, "later");
  // Four answers for five requests, because later writes no frame. The echo result has its keys
  // re-sorted, Echo differs from echo in case and so is unsupported, and RAW is written untouched.
  const std::vector<std::string> answers = {
      R"({"id":1,"jsonrpc":"2.0","result":{"a":"中","b":1}})",
      R"({"error":{"code":-32000,"message":"unsupported method: Echo"},"id":2,"jsonrpc":"2.0"})",
      "RAW",
      R"({"error":{"code":-32000,"message":"no"},"id":4,"jsonrpc":"2.0"})",
  };
  const std::string shutdown_reply = R"({"id":9,"jsonrpc":"2.0","result":{"ok":true}})";
  const std::string failure_reply = R"({"error":{"code":-32000,"message":"broken"},"id":6,"jsonrpc":"2.0"})";
  // Takes list by value, so the shared answers stay unchanged for the other cases.
  auto with = [](std::vector<std::string> list, const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
  };

  struct Case {
    const char* name;
    LoopRules rules;
    std::string input;
    std::vector<std::string> frames;
    bool closed;
    bool succeeds;
    std::string error;  // of a loop that failed; empty: any text
  };
  // Under the codex rules the same frames are written before the end of input is reported as a
  // failure, and a failing method ends the loop before request 7 is answered. After shutdown, its
  // reply is the last frame and what follows is not answered. A lower-case header fails under the
  // codex rule, and a body of {} fails the loop even under rules that answer failures.
  const std::vector<Case> cases = {
      {"general: the end of input ends it", kGeneral, answered, answers, false, true, ""},
      {"codex: the end of input is fatal", kCodex, answered, answers, false, false, "unexpected end of file"},
      {"general: a failure is answered", kGeneral, request(6, "fails") + request(7, "echo", "7"),
       {failure_reply, R"({"id":7,"jsonrpc":"2.0","result":7})"}, false, true, ""},
      {"codex: a failure ends it unanswered", kCodex, request(6, "fails") + request(7, "echo", "7"), {}, false, false,
       "broken"},
      {"shutdown is the last frame, whatever follows", kGeneral,
       answered + request(9, "shutdown", R"({"x":1})") + request(10, "echo", "1"), with(answers, {shutdown_reply}),
       true, true, ""},
      {"shutdown under the codex rules too", kCodex, request(9, "shutdown") + "garbage", {shutdown_reply}, true, true,
       ""},
      {"the header rule is the program's", kCodex, "content-length: 2\r\n\r\n{}", {}, false, false,
       "missing Content-Length"},
      {"a body that is no request is fatal", kGeneral, "Content-Length: 2\r\n\r\n{}", {}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Feed feed({c.input});
    RecordingSink sink;
    const auto served = serve_requests(feed.reader(), sink, test_methods(), c.rules);
    EXPECT_EQ(sink.frames, c.frames);
    EXPECT_EQ(sink.closed, c.closed);
    // This ASSERT ends the whole test at the first case whose success differs, since the check
    // below reads the error.
    ASSERT_EQ(served.has_value(), c.succeeds);
    if (!served && !c.error.empty()) {
      EXPECT_EQ(served.error().message(), c.error);
    }
  }
}

TEST(RequestLoop, SharedEntriesAnswerFromEachProgramsData) {
  MethodTable table;
  // initialize answers with the hello, listing the capabilities in the order given here; the two
  // version strings come from the shared entry, not from this table.
  add_capability_methods(table, {Capability::SessionImport, Capability::TaskCancel});
  // A task the callback does not know, or a request without a taskId, is answered with status
  // unknown and an empty taskId, as request 4 shows.
  table.push_back(task_status_method([](const std::string& id) -> std::optional<Json> {
    if (id == "done") return Json{{"taskId", "done"}, {"status", "completed"}};
    return std::nullopt;
  }));
  // The listing callback gets the limit from params, 2 here, and each text it passes to the sink
  // becomes one element of the result array.
  table.push_back(session_listing_method([](std::size_t limit, const SessionTextSink& sink) -> Result<void> {
    for (std::size_t i = 0; i < limit; ++i) sink(R"({"n":)" + std::to_string(i) + "}");
    return {};
  }));
  // A lookup failure becomes an error reply and an absent record a null result; request 6, sent
  // without params, looks up an empty id.
  table.push_back(session_lookup_method([](const std::string& id) -> Result<std::optional<SessionRecord>> {
    if (id == "bad") return fail("unreadable");
    if (id.empty()) return std::nullopt;
    return SessionRecord{.external_session_id = id, .tool = "t"};
  }));

  test::Feed feed({request(1, "initialize") + request(2, "capabilities/list") +
                   request(3, "task/status", R"({"taskId":"done"})") + request(4, "task/status") +
                   request(5, "sessions/discover", R"({"limit":2})") + request(6, "sessions/get") +
                   request(7, "sessions/get", R"({"externalSessionId":"bad"})")});
  RecordingSink sink;
  ASSERT_TRUE(serve_requests(feed.reader(), sink, table, kGeneral));
  const std::vector<std::string> expected = {
      R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":["session_import","task_cancel"],)"
      R"("pluginVersion":"0.2.6","protocolVersion":"1.0.0"}})",
      R"({"id":2,"jsonrpc":"2.0","result":["session_import","task_cancel"]})",
      R"({"id":3,"jsonrpc":"2.0","result":{"status":"completed","taskId":"done"}})",
      R"({"id":4,"jsonrpc":"2.0","result":{"status":"unknown","taskId":""}})",
      R"({"id":5,"jsonrpc":"2.0","result":[{"n":0},{"n":1}]})",
      R"({"id":6,"jsonrpc":"2.0","result":null})",
      R"({"error":{"code":-32000,"message":"unreadable"},"id":7,"jsonrpc":"2.0"})",
  };
  EXPECT_EQ(sink.frames, expected);
}

}  // namespace
}  // namespace zur::protocol
