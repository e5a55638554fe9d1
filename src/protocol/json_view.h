// A JSON value read straight from its text, piece by piece, for the params of
// a request: a reader that wants a member or two pays for those and not for a
// tree of everything the host sent (a few megabytes of "{}" would be millions
// of maps). The text must be one JSON value that the JSON library accepts,
// nested less deep than the request decoder's limit; the decoder checks every
// body before it hands out a view, so nothing here checks syntax.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zur::protocol {

using Json = nlohmann::json;

// Walks JSON text that the library has accepted. It never reads past the
// end of the text, whatever the text holds.
class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text, std::size_t pos = 0) : s_(text), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void advance() { ++pos_; }
  void skip_white_space();
  void skip_string();  // at its opening quote
  void skip_value();   // at its first byte
  // Offset just past the first bracket that opens level `limit`. The text up
  // to that bracket must be valid JSON; what follows it need not be.
  std::size_t past_bracket_at_level(std::size_t limit);

 private:
  std::string_view s_;
  std::size_t pos_;
};

class JsonView {
 public:
  // White space around the value is allowed and not part of it.
  explicit JsonView(std::string_view text);

  // The value's own text, from its first byte to its last.
  std::string_view text() const { return text_; }
  bool is_object() const { return first() == '{'; }
  bool is_array() const { return first() == '['; }
  bool is_string() const { return first() == '"'; }

  // The value itself when it is neither array nor object, else an empty one
  // of its kind: all that a message about an unexpected value names.
  Json outline() const;
  // The whole value as a tree; costs what the value holds.
  Json tree() const;
  // The text of a string, escapes decoded. Only for a string.
  std::string string() const;
  // The member with this key that a tree would keep (the last one written),
  // when this is an object that has one.
  std::optional<JsonView> member(std::string_view key) const;

 private:
  char first() const { return text_.empty() ? '\0' : text_.front(); }

  std::string_view text_;
};

// The members of an object in the order they were written.
class MemberCursor {
 public:
  explicit MemberCursor(JsonView object);

  // Moves to the next member; false when there is none.
  bool next();
  // The key, its escapes decoded.
  std::string_view key() const { return key_; }
  // The key as written, quotes included.
  std::string_view key_text() const { return key_text_; }
  JsonView value() const { return value_; }

 private:
  std::string_view text_;
  JsonScanner scanner_;
  std::string_view key_;
  std::string decoded_key_;
  std::string_view key_text_;
  JsonView value_{"null"};
};

// The elements of an array, front to back.
class ElementCursor {
 public:
  explicit ElementCursor(JsonView array);

  // The next element; nothing when there is none (and from then on).
  std::optional<JsonView> next();

 private:
  std::string_view text_;
  JsonScanner scanner_;
};

// Owns the text of a value and reads it as a JsonView.
class JsonText {
 public:
  JsonText() = default;  // null
  // `text` as a JsonView takes it.
  explicit JsonText(std::string text) : text_(std::move(text)) {}

  JsonView view() const { return JsonView(text_); }
  operator JsonView() const { return view(); }  // NOLINT: read where a view is read
  Json tree() const { return view().tree(); }

 private:
  std::string text_ = "null";
};

}  // namespace zur::protocol
