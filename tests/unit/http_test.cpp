// The HTTP client against the fake agent's loopback server: the status comes
// back without the body being waited for, redirects are not followed, the
// time limit holds, nothing is sent
// beyond what the request needs and the system's client adds, and loopback
// can bypass a proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/http.h"
#include "platform/streams.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/workbuddy_fake.h"

namespace zur::platform {
namespace {

using namespace std::chrono_literals;
using test::Json;
using ::testing::UnorderedElementsAre;

std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

class Http : public ::testing::Test {
 protected:
  Http() {
    env_.set("NO_PROXY", "127.0.0.1");
    env_.set("no_proxy", "127.0.0.1");
  }
  test::TempDir dir_;
  test::ScopedEnv env_;
  test::FakeHttpServer server_{
      dir_.path(), "server",
      Json::array({
          {{"method", "GET"}, {"path", "/ok"}, {"status", 200}, {"body", std::string(200000, 'x')}},
          {{"method", "GET"}, {"path", "/none"}, {"status", 204}},
          {{"method", "GET"}, {"path", "/busy"}, {"status", 503}},
          {{"method", "GET"}, {"path", "/moved"}, {"status", 302}, {"headers", {{"Location", "/ok"}}}},
          {{"method", "GET"}, {"path", "/slow"}, {"status", 200}, {"delay_ms", 3000}},
          {{"method", "GET"}, {"path", "/silent"}, {"hang", true}},
          {{"method", "POST"}, {"path", "/post"}, {"status", 202}},
          {{"method", "GET"}, {"path", "/held"}, {"status", 200}, {"body", "late"}, {"hold_body", true}},
          {{"method", "POST"}, {"path", "/held"}, {"status", 202}, {"body", "late"}, {"hold_body", true}},
          {{"method", "GET"},
           {"path", "/hinted"},
           {"interim", 103},
           {"status", 503},
           {"body", "late"},
           {"hold_body", true}},
      })};
};

TEST_F(Http, StatusComesBackAndRedirectsAreNotFollowed) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"/ok", 200}, {"/none", 204}, {"/busy", 503}, {"/moved", 302}, {"/unknown", 404}};
  for (const auto& [path, status] : cases) {
    SCOPED_TRACE(path);
    auto got = http_get(server_.base() + path, {.total_limit = 5s});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, status);
  }
  std::vector<std::string> paths;
  for (const Json& request : server_.requests()) paths.push_back(request["path"]);
  EXPECT_THAT(paths, ::testing::ElementsAre("/ok", "/none", "/busy", "/moved", "/unknown"));
}

TEST_F(Http, LocalhostReachesAServerOnTheIpv4Loopback) {
  // The server listens on 127.0.0.1 alone, while "localhost" may name ::1 first.
  EXPECT_EQ(
      http_get("http://localhost:" + server_.port() + "/none", {.total_limit = 5s, .bypass_proxy = true}),
      204);
}

TEST_F(Http, SendsOnlyWhatTheRequestNeeds) {
  // What the system's client adds to every request, beyond what it needs:
  // WinHTTP asks to keep the connection; libcurl's own additions are turned
  // off. Neither names the client (no User-Agent).
  const std::set<std::string> added =
      test::is_windows() ? std::set<std::string>{"connection"} : std::set<std::string>{};
  const auto with_added = [&](std::set<std::string> needed) {
    needed.insert(added.begin(), added.end());
    return needed;
  };
  ASSERT_EQ(http_get(server_.base() + "/none", {.total_limit = 5s}), 204);
  const std::string body = R"({"prompt":"héllo"})";
  ASSERT_EQ(http_post_json(server_.base() + "/post", body, {.total_limit = 5s}), 202);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(keys_of(requests[0]["headers"]), with_added({"host"}));
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], body);
  EXPECT_EQ(keys_of(requests[1]["headers"]), with_added({"content-length", "content-type", "host"}));
  for (const Json& request : requests) EXPECT_EQ(request["headers"]["host"], "127.0.0.1:" + server_.port());
  EXPECT_EQ(requests[1]["headers"]["content-type"], "application/json");
  EXPECT_EQ(requests[1]["headers"]["content-length"], std::to_string(body.size()));
}

TEST_F(Http, TheStatusArrivesWithoutWaitingForTheBody) {
  // The server sends the status line and headers at once and holds the body
  // for ever: only a client that stops at the end of the headers answers
  // before its limit, which is far longer than the answer needs.
  auto got = http_get(server_.base() + "/held", {.total_limit = 60s});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 200);
  got = http_post_json(server_.base() + "/held", R"({"prompt":"x"})", {.total_limit = 60s});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 202);
}

TEST_F(Http, AnInformationalResponsesHeadersEndNothing) {
  if (test::is_windows()) {
    GTEST_SKIP() << "WinHTTP itself decides which response it reports (Wine's reports the 103); the "
                    "rule under test is the libcurl client's own";
  }
  // The final status counts, not the "103" whose headers came first.
  auto got = http_get(server_.base() + "/hinted", {.total_limit = 60s});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 503);
}

TEST_F(Http, TheTotalLimitHolds) {
  for (const std::string path : {"/slow", "/silent"}) {
    SCOPED_TRACE(path);
    auto got = http_get(server_.base() + path, {.total_limit = 300ms});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(is_timeout(got.error())) << got.error().message();
  }
}

TEST_F(Http, LoopbackBypassesAConfiguredProxy) {
  if (test::is_windows()) {
    GTEST_SKIP() << "WinHTTP takes the proxy from the user's or the machine's settings, which a test "
                    "cannot set without setting it for every other program too";
  }
  // A proxy that refuses every connection: only a request that bypasses it arrives.
  env_.set("NO_PROXY", std::nullopt);
  env_.set("no_proxy", std::nullopt);
  env_.set("http_proxy", "http://127.0.0.1:9");
  env_.set("HTTP_PROXY", "http://127.0.0.1:9");
  EXPECT_EQ(http_get(server_.base() + "/none", {.total_limit = 5s, .bypass_proxy = true}), 204);
  auto through_proxy = http_get(server_.base() + "/none", {.total_limit = 5s});
  EXPECT_FALSE(through_proxy.has_value());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST(HttpErrors, NothingListening) {
  // A port that was free a moment ago: nothing answers there.
  auto got = http_get("http://127.0.0.1:1/health", {.total_limit = 2s, .bypass_proxy = true});
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(is_timeout(got.error()));
  EXPECT_FALSE(http_get("ftp://127.0.0.1:1/x", {.total_limit = 2s}).has_value());
}

}  // namespace
}  // namespace zur::platform
