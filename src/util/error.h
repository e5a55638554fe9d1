// Errors as values: a message and a kind. The message is what leaves the
// process (a JSON-RPC error message, a task result's error, the fatal line on
// standard error), so it is written for the reader there.
#pragma once

#include <fmt/core.h>

#include <expected>
#include <new>
#include <string>
#include <utility>

namespace zur {

// What kind of failure an error is, set where it is made, so that callers
// decide by the kind and never by the wording of the message.
enum class ErrorKind {
  other,
  timeout,       // a deadline passed before the step was done
  end_of_input,  // the stream ended where a new message could begin
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

  // Tells the failure as the step above sees it ("failed to start codex
  // exec" in place of the system's own message): the message is replaced,
  // the kind stays.
  Error context(std::string outer) && {
    message_ = std::move(outer);
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::other;
};

// The error of a wait whose deadline passed; callers test for it by kind.
inline Error timeout_error() { return Error("timed out", ErrorKind::timeout); }
inline bool is_timeout(const Error& error) { return error.is(ErrorKind::timeout); }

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
template <class... Args>
std::unexpected<Error> fail(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...), kind));
}

// Early return of a failed Result from a function that returns a Result:
//   ZUR_TRY(write_frame(out, body));                  // the value, if any, is dropped
//   ZUR_ASSIGN_OR_RETURN(auto header, read_header(in)); // header holds the value
#define ZUR_TRY(...)                                            \
  do {                                                          \
    if (auto zur_try_result_ = (__VA_ARGS__); !zur_try_result_) \
      return ::zur::fail(std::move(zur_try_result_).error());   \
  } while (false)
#define ZUR_CONCAT_INNER_(a, b) a##b
#define ZUR_CONCAT_(a, b) ZUR_CONCAT_INNER_(a, b)
#define ZUR_ASSIGN_OR_RETURN_WITH_(result, lhs, ...)          \
  auto result = (__VA_ARGS__);                                \
  if (!result) return ::zur::fail(std::move(result).error()); \
  lhs = std::move(*result)
#define ZUR_ASSIGN_OR_RETURN(lhs, ...) \
  ZUR_ASSIGN_OR_RETURN_WITH_(ZUR_CONCAT_(zur_result_, __LINE__), lhs, __VA_ARGS__)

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
