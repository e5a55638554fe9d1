// Errors as values: a message plus the chain of causes beneath it.
// Only message() ever leaves the process (a JSON-RPC error message, a task
// result's error, the fatal line on standard error); the causes help debugging.
#pragma once

#include <fmt/core.h>

#include <expected>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace zur {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  // Innermost last.
  const std::vector<std::string>& causes() const { return causes_; }

  // Puts a new outer message above this one; the old message becomes a cause.
  Error context(std::string outer) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(outer);
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

// `return fail("unsupported method: {}", method);`
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Runs `work`, turning an allocation failure into an error: work that
// runs out of memory (a listing, say) fails like any other instead of ending the program.
template <typename T, typename Work>
Result<T> failing_on_exhausted_memory(Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace zur
