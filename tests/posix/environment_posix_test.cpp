// Environment variables (three outcomes) and the known folders built on them.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/known_folders.h"
#include "support/scoped_env.h"

namespace zur::platform {
namespace {

using test::ScopedEnv;

// The states are Set, including an empty value, NotUnicode for bytes that are not UTF-8, and
// Unset.
TEST(EnvironmentTest, ThreeOutcomes) {
  ScopedEnv env;
  env.set("ZUR_TEST_SET", "value with spaces \u00e9");
  env.set("ZUR_TEST_EMPTY", "");
  // The literal is split so that "b" is not read as part of the \xfe hex escape.
  env.set("ZUR_TEST_BAD", std::string("a\xff\xfe"
                                      "b"));
  // Setting nullopt removes the variable for this scope.
  env.set("ZUR_TEST_UNSET", std::nullopt);

  const EnvValue set = read_env("ZUR_TEST_SET");
  EXPECT_EQ(set.state, EnvValue::State::Set);
  EXPECT_EQ(set.value, "value with spaces \u00e9");

  const EnvValue empty = read_env("ZUR_TEST_EMPTY");
  EXPECT_EQ(empty.state, EnvValue::State::Set);
  EXPECT_EQ(empty.value, "");

  EXPECT_EQ(read_env("ZUR_TEST_BAD").state, EnvValue::State::NotUnicode);
  EXPECT_EQ(read_env("ZUR_TEST_UNSET").state, EnvValue::State::Unset);
  // Names no variable can have.
  EXPECT_EQ(read_env("").state, EnvValue::State::Unset);
  // A name containing '=' cannot be looked up and reports Unset.
  EXPECT_EQ(read_env("A=B").state, EnvValue::State::Unset);

  // env_text gives nullopt for both NotUnicode and Unset, so only Set values come back as text.
  EXPECT_EQ(env_text("ZUR_TEST_SET"), "value with spaces \u00e9");
  EXPECT_EQ(env_text("ZUR_TEST_EMPTY"), "");
  EXPECT_EQ(env_text("ZUR_TEST_BAD"), std::nullopt);
  EXPECT_EQ(env_text("ZUR_TEST_UNSET"), std::nullopt);
}

std::string password_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  // An empty string means this user has no entry or no home folder in the database.
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(KnownFoldersTest, ProfileIsHomeWhenSet) {
  ScopedEnv env;
  env.set("HOME", "/some/home");
  EXPECT_EQ(profile_folder(), std::filesystem::path("/some/home"));
}

TEST(KnownFoldersTest, ProfileFallsBackToPasswordDatabase) {
  const std::string expected = password_database_home();
  ASSERT_FALSE(expected.empty()) << "this machine's user has no home folder in the password database";
  // An unset HOME and an empty HOME must both fall back to the password database.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env;
    env.set("HOME", home);
    EXPECT_EQ(profile_folder(), std::filesystem::path(expected));
  }
}

TEST(KnownFoldersTest, RoamingAppDataTable) {
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  // Every case has HOME set to "/h", so the fallback is "/h/.config".
  const Case cases[] = {
      {"/xdg/config", "/xdg/config"},
      {std::nullopt, "/h/.config"},
      {"", "/h/.config"},
      {"relative/config", "/h/.config"},  // not absolute: ignored, as the XDG rules say
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("HOME", "/h");
    env.set("XDG_CONFIG_HOME", c.xdg);
    // The failure message shows the XDG value under test, or "(unset)".
    EXPECT_EQ(roaming_app_data_folder(), std::filesystem::path(c.expected)) << c.xdg.value_or("(unset)");
  }
}

}  // namespace
}  // namespace zur::platform
