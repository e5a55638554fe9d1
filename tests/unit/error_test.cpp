// Errors as values: the kind is what callers decide by, and it stays when a
// step above tells the failure its own way.
#include "util/error.h"

#include <gtest/gtest.h>

namespace zur {
namespace {

TEST(TimeoutErrorTest, RecognisedAlsoUnderContext) {
  EXPECT_TRUE(is_timeout(timeout_error()));
  const Error told = timeout_error().context("reading the reply");
  EXPECT_TRUE(is_timeout(told));
  EXPECT_EQ(told.message(), "reading the reply");
  EXPECT_FALSE(is_timeout(Error("Broken pipe (os error 32)")));
}

}  // namespace
}  // namespace zur
