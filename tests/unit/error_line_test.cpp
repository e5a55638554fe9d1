// Which standard error line names a failure: warnings are passed over.
#include "adapters/error_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zur::adapters {
namespace {

TEST(FirstErrorLine, PrefersALineWithoutWarn) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(first_error_line(Lines{}), std::nullopt);
  EXPECT_EQ(first_error_line(Lines{"WARN a", "WARN b"}), "WARN a");
  EXPECT_EQ(first_error_line(Lines{"WARN a", "b", "c"}), "b");
  EXPECT_EQ(first_error_line(Lines{"xWARN y", "z"}), "z");  // anywhere in the line
  EXPECT_EQ(first_error_line(Lines{"DeprecationWarning: x", "y"}, "DeprecationWarning"), "y");
}

}  // namespace
}  // namespace zur::adapters
