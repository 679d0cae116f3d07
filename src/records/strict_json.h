#pragma once
// A strict JSON reader for records read straight from text: it keeps every value's
// line and column, refuses a repeated key in one object and anything after the value.
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

struct StrictMember;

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

tl::expected<StrictValue, std::string> parse_strict_json(std::string_view text);
