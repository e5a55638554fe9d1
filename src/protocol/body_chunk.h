// The pieces a frame body is written in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zur::protocol {

// A piece of a frame body: a text of its own, or bytes that stay as they
// are for as long as their holder lives, which a write may hand to a pipe
// instead of copying them (platform::WriteStream::lend_pieces).
class BodyChunk {
 public:
  BodyChunk(std::string text) : text_(std::move(text)) {}
  BodyChunk(const char* text) : text_(std::string(text)) {}
  // `lent` lies in memory that `holder` keeps and that is never written
  // again (a platform::PageBlock that is full, say).
  BodyChunk(std::string_view lent, std::shared_ptr<const void> holder)
      : text_(Lent{.text = lent, .holder = std::move(holder)}) {}
  // A text of static storage, which nothing ever writes: lent as it is.
  static BodyChunk constant(std::string_view text) { return BodyChunk(text, nullptr); }

  std::string_view view() const {
    if (const auto* lent = std::get_if<Lent>(&text_)) return lent->text;
    return std::get<std::string>(text_);
  }
  std::size_t size() const { return view().size(); }
  bool lendable() const { return std::holds_alternative<Lent>(text_); }

 private:
  struct Lent {
    std::string_view text;
    std::shared_ptr<const void> holder;
  };
  std::variant<std::string, Lent> text_;
};

}  // namespace zur::protocol
