#pragma once
// A strict JSON reader for records read straight from text: it keeps every value's
// line and column, refuses a repeated key in one object and anything after the value.
// Pure functions and objects of one thread each.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace q472 {

struct StrictMember;

// What a key that stands twice in one object does.
enum class KeyRule {
  // It makes the document unreadable.
  unique,
  // The later value stands, as in a document first read whole into a JSON value, whose
  // other rules come with it: a leading UTF-8 byte-order mark is passed over, a number
  // too big for a double makes the document unreadable, and a NUL byte after the value
  // ends the text.
  last_wins,
};

// How deep arrays and objects may nest in any document the launcher reads, whatever
// its key rule. No record comes near it; a deeper text is a bomb (a few bytes per
// level cost a tree node each) and is refused where the nesting passes the limit.
inline constexpr std::size_t kJsonDepthLimit = 128;

// For readers that build a whole JSON value (nlohmann::json): a pass over the text
// that only counts nesting, before any value is built. A text nested deeper than
// kJsonDepthLimit gives "recursion limit exceeded at line {} column {}" (the words of
// StrictReader); any other fault is left to the reader that follows.
tl::expected<void, std::string> check_json_depth(std::string_view text);

struct StrictValue {
  enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
  std::string text;  // string contents, or the number as written
  std::vector<StrictValue> items;
  // A vector of a type completed below: a std::pair<std::string, StrictValue> here
  // would need StrictValue complete inside its own definition, which clang refuses
  // with libstdc++ 12.
  std::vector<StrictMember> members;
  std::size_t line = 1;
  std::size_t column = 1;

  // "string \"abc\"", "integer `-3`", "floating point `1.5`", "map", "sequence", ...
  std::string describe() const;
};

// One key of an object with its value, in document order.
struct StrictMember {
  std::string first;
  StrictValue second;
};

// The whole document as one tree.
tl::expected<StrictValue, std::string> parse_strict_json(std::string_view text);

// The same reading without the tree: the caller walks the document in order and
// keeps only what it wants, so a long list costs its records, not a value per token.
// Every rule and error text is the one parse_strict_json applies (it is built on
// this). After a fault every call gives false and error() holds the fault.
//
//   StrictReader r(text);
//   StrictValue v;
//   if (r.start() && r.value(v)) { ... walk v ... } r.finish();
class StrictReader {
 public:
  explicit StrictReader(std::string_view text, KeyRule keys = KeyRule::unique);
  ~StrictReader();
  StrictReader(const StrictReader&) = delete;
  StrictReader& operator=(const StrictReader&) = delete;

  // Before the document's value: something other than white space must follow.
  bool start();
  // Reads the value that starts here into `v` (its earlier contents are dropped). A
  // scalar is read whole. An array or object is only opened: `v` holds its kind and
  // place, and its contents are walked with next_item or next_member, or passed over
  // with skip_container, up to its end.
  bool value(StrictValue& v);
  // Inside the innermost open array: true when an item follows (read it with value
  // or skip); false at its end, which closes it, or on a fault.
  bool next_item();
  // Inside the innermost open object: true when a member follows; its key is key()
  // and its value comes next. False at its end, which closes it, or on a fault.
  bool next_member();
  const std::string& key() const { return key_; }
  // Reads the value that starts here and keeps nothing of it.
  bool skip();
  // Reads the rest of the innermost open array or object and keeps nothing of it.
  bool skip_container();
  // After the document's value: only white space may follow.
  bool finish();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  struct Frame;
  bool fail(std::string_view what);
  bool fail_at(std::string_view what, std::size_t line, std::size_t col);
  void advance();
  bool closes(char close);
  void skip_ws();
  bool literal(std::string_view word);
  bool number(StrictValue& v);
  bool hex4(std::uint32_t& out);
  bool string(std::string& out);
  void open(bool object);

  std::string_view t_;
  KeyRule keys_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 1;  // column of t_[pos_]
  std::string error_;
  std::string key_;
  // Open arrays and objects, innermost last; frames past depth_ are kept for reuse.
  std::vector<std::unique_ptr<Frame>> frames_;
  std::size_t depth_ = 0;
  std::unique_ptr<StrictValue> scratch_;  // what skip reads into
};

}  // namespace q472
