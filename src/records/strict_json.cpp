/*
 * A pull reader over JSON text: the caller asks value() for a value, walks an opened array or
 * object with next_item or next_member, reading each value in turn, and ends with finish(). Frames
 * of open containers live in frames_ and are reused by depth; under KeyRule::unique each object's
 * keys are kept there to find a repeat. The first fault is kept with its line and column, and
 * every later call then returns false. build_tree and parse_strict_json build a whole StrictValue
 * on this reader, and check_json_depth measures nesting without reading values.
 */
#include "records/strict_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "core/text.h"

namespace q472 {

namespace {

constexpr std::size_t kDepthLimit = kJsonDepthLimit;
// Objects of up to this many keys look for a repeat by a scan; bigger ones by a set,
// so that an object of many keys does not take quadratic time.
constexpr std::size_t kScannedKeys = 16;


}  // namespace

// One open array or object. Its keys are kept to find a repeat.
struct StrictReader::Frame {
  bool object = false;
  bool first = true;  // nothing of it read yet
  // few holds an object's keys until their count passes kScannedKeys; then they move into many and
  // by_set stays on for that object.
  std::vector<std::string> few;
  std::unordered_set<std::string> many;
  bool by_set = false;

  // A frame is reused by later containers at its depth, so reset drops the kept keys; many is only
  // filled once by_set is on, so it needs clearing only then.
  void reset(bool is_object) {
    object = is_object;
    first = true;
    few.clear();
    if (by_set) many.clear();
    by_set = false;
  }
  // False when the key stood in this object before.
  bool add_key(const std::string& key) {
    if (by_set) return many.insert(key).second;
    for (const std::string& k : few)
      if (k == key) return false;
    few.push_back(key);
    // The 17th key moves all 17 into the set; every later key is one set insertion.
    if (few.size() > kScannedKeys) {
      for (std::string& k : few) many.insert(std::move(k));
      few.clear();
      by_set = true;
    }
    return true;
  }
};

StrictReader::StrictReader(std::string_view text, KeyRule keys) : t_(text), keys_(keys) {
  // Only the forgiving rule passes over a leading UTF-8 byte order mark; under unique its first
  // byte is an unexpected value.
  if (keys_ == KeyRule::last_wins && t_.substr(0, 3) == "\xEF\xBB\xBF") t_.remove_prefix(3);
}
StrictReader::~StrictReader() = default;

bool StrictReader::fail(std::string_view what) { return fail_at(what, line_, col_); }

// Only the first fault is kept; returning false lets callers write return fail(...) and pass the
// failure up.
bool StrictReader::fail_at(std::string_view what, std::size_t line, std::size_t col) {
  if (error_.empty()) error_ = fmt::format("{} at line {} column {}", what, line, col);
  return false;
}

void StrictReader::advance() {
  if (t_[pos_] == '\n') {
    ++line_;
    col_ = 1;
  } else {
    ++col_;
  }
  ++pos_;
}

void StrictReader::skip_ws() {
  while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
    advance();
}

bool StrictReader::literal(std::string_view word) {
  if (t_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();  // no line feed in a literal
  col_ += word.size();
  return true;
}

void StrictReader::open(bool object) {
  // A Frame is allocated only the first time this depth is reached; later containers there reuse
  // it through reset.
  if (depth_ == frames_.size()) frames_.push_back(std::make_unique<Frame>());
  frames_[depth_++]->reset(object);
}

bool StrictReader::start() {
  if (failed()) return false;
  skip_ws();
  if (pos_ >= t_.size()) return fail("EOF while parsing a value");
  return true;
}

bool StrictReader::value(StrictValue& v) {
  if (failed()) return false;
  // depth_ counts open containers: with the limit at L, a value read inside L+1 of them fails,
  // though an empty container there closes without a value() call.
  if (depth_ > kDepthLimit) return fail("recursion limit exceeded");
  // Every field is reset, so a StrictValue reused across reads (rd.v, scratch_) carries no stale
  // text or number; line and column mark its first character for later type errors.
  v.kind = StrictValue::Kind::Null;
  v.boolean = false;
  v.unsigned_value = 0;
  v.negative_value = 0;
  v.float_value = 0;
  v.text.clear();
  v.items.clear();
  v.members.clear();
  v.line = line_;
  v.column = col_;
  if (pos_ >= t_.size()) return fail("EOF while parsing a value");
  const char c = t_[pos_];
  if (c == '{' || c == '[') {
    v.kind = c == '{' ? StrictValue::Kind::Object : StrictValue::Kind::Array;
    advance();
    open(c == '{');
    return true;
  }
  if (c == '"') {
    v.kind = StrictValue::Kind::String;
    return string(v.text);
  }
  if (c == 't' || c == 'f' || c == 'n') {
    if (literal("true")) {
      v.kind = StrictValue::Kind::Bool;
      v.boolean = true;
      return true;
    }
    if (literal("false")) {
      v.kind = StrictValue::Kind::Bool;
      return true;
    }
    if (literal("null")) return true;
    return fail("expected value");
  }
  if (c == '-' || (c >= '0' && c <= '9')) return number(v);
  return fail("expected value");
}

bool StrictReader::number(StrictValue& v) {
  const std::size_t start = pos_;
  auto digit = [&] { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; };
  bool is_float = false;
  if (t_[pos_] == '-') advance();
  if (!digit()) return fail("invalid number");
  // A leading 0 must stand alone: "0" and "0.5" read, "01" fails.
  if (t_[pos_] == '0') {
    advance();
    if (digit()) return fail("invalid number");
  } else {
    while (digit()) advance();
  }
  if (pos_ < t_.size() && t_[pos_] == '.') {
    is_float = true;
    advance();
    if (!digit()) return fail("invalid number");
    while (digit()) advance();
  }
  if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
    is_float = true;
    advance();
    if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) advance();
    if (!digit()) return fail("invalid number");
    while (digit()) advance();
  }
  v.text.assign(t_.substr(start, pos_ - start));
  const char* b = v.text.data();
  const char* e = b + v.text.size();
  if (!is_float) {
    if (v.text[0] == '-') {
      // from_chars fails on overflow: "-0" gives Negative with value 0, while
      // "-9223372036854775809" or "18446744073709551616" falls through to Float.
      if (std::from_chars(b, e, v.negative_value).ec == std::errc()) {
        v.kind = StrictValue::Kind::Negative;
        return true;
      }
    } else if (std::from_chars(b, e, v.unsigned_value).ec == std::errc()) {
      v.kind = StrictValue::Kind::Unsigned;
      return true;
    }
  }
  // Integers beyond 64 bits are read as floats, as their magnitude allows.
  v.kind = StrictValue::Kind::Float;
  v.float_value = std::strtod(v.text.c_str(), nullptr);
  // Only under last_wins does a number beyond double, such as 1e400, fail, and at its first
  // character; under unique it stays an infinite Float.
  if (keys_ == KeyRule::last_wins && !std::isfinite(v.float_value)) return fail_at("number out of range", v.line, v.column);
  return true;
}

bool StrictReader::hex4(std::uint32_t& out) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= t_.size()) return fail("EOF while parsing a string");
    const char c = t_[pos_];
    const int d = hex_digit_value(c);
    if (d < 0) return fail("invalid escape");
    // Each digit shifts the value one hex place: "00e9" gives 0xE9.
    v = v * 16 + static_cast<std::uint32_t>(d);
    advance();
  }
  out = v;
  return true;
}

bool StrictReader::string(std::string& out) {
  advance();  // opening quote
  out.clear();
  for (;;) {
    // A run of plain characters goes over at once: no quote, escape, control
    // character, line feed or byte beyond ASCII in it.
    std::size_t run = pos_;
    // The scan looks ahead without moving pos_, and col_ can rise by the run's length since a run
    // holds no line feed.
    while (run < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    if (run > pos_) {
      out.append(t_.substr(pos_, run - pos_));
      col_ += run - pos_;
      pos_ = run;
    }
    if (pos_ >= t_.size()) return fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(t_[pos_]);
    if (c == '"') {
      advance();
      return true;
    }
    // A raw line feed or tab inside a string also stops here, both being below 0x20.
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      advance();
      if (pos_ >= t_.size()) return fail("EOF while parsing a string");
      const char e = t_[pos_];
      advance();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A low surrogate with no high one before it fails.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!literal("\\u")) return fail("unexpected end of hex escape");
            std::uint32_t lo = 0;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
      continue;
    }
    // Bytes from 0x80 up must form a whole UTF-8 sequence, copied as it stands and counted as one
    // column.
    const std::size_t n = utf8_sequence_length(t_, pos_);
    if (n == 0) return fail("invalid unicode code point");
    out.append(t_.substr(pos_, n));
    pos_ += n;
    ++col_;
  }
}

// After blanks, the container's closing character ends it: passed over, the frame left.
bool StrictReader::closes(char close) {
  skip_ws();
  // depth_ drops but the frame stays in frames_ for the next container at this depth.
  if (pos_ >= t_.size() || t_[pos_] != close) return false;
  advance();
  --depth_;
  return true;
}

// Returns false both at the array's end and on a fault, so callers check failed() after their
// loop, as read_list does; on true the caller must read the item's value before asking again.
bool StrictReader::next_item() {
  if (failed()) return false;
  Frame& f = *frames_[depth_ - 1];
  if (f.first) {
    f.first = false;
    if (closes(']')) return false;
    skip_ws();
    return true;
  }
  if (closes(']')) return false;
  if (pos_ >= t_.size()) return fail("EOF while parsing a list");
  // After a comma a closing bracket is not taken: in "[1,]" the caller's value() then fails with
  // "expected value".
  if (t_[pos_] != ',') return fail("expected `,` or `]`");
  advance();
  skip_ws();
  return true;
}

bool StrictReader::next_member() {
  if (failed()) return false;
  Frame& f = *frames_[depth_ - 1];
  if (f.first) {
    f.first = false;
    if (closes('}')) return false;
  } else {
    if (closes('}')) return false;
    if (pos_ >= t_.size()) return fail("EOF while parsing an object");
    if (t_[pos_] != ',') return fail("expected `,` or `}`");
    advance();
  }
  skip_ws();
  if (pos_ >= t_.size()) return fail("EOF while parsing an object");
  if (t_[pos_] != '"') return fail("key must be a string");
  // A repeated key's fault points at its opening quote, not at the colon or value after it; under
  // last_wins no check is made and the reader's caller sees each repeat in turn.
  const std::size_t kline = line_, kcol = col_;
  if (!string(key_)) return false;
  if (keys_ == KeyRule::unique && !f.add_key(key_)) return fail_at(fmt::format("duplicate field `{}`", key_), kline, kcol);
  skip_ws();
  if (pos_ >= t_.size()) return fail("EOF while parsing an object");
  if (t_[pos_] != ':') return fail("expected `:`");
  advance();
  skip_ws();
  return true;
}

bool StrictReader::skip_container() {
  if (failed()) return false;
  if (!scratch_) scratch_ = std::make_unique<StrictValue>();
  // Called right after value() opened a container, so the top frame is its own; nested containers
  // opened by value(*scratch_) raise depth_ and are walked by this same loop, with no recursion,
  // until the closing character brings depth_ back to outer.
  const std::size_t outer = depth_ - 1;
  while (depth_ > outer) {
    const bool more = frames_[depth_ - 1]->object ? next_member() : next_item();
    if (failed()) return false;
    if (more && !value(*scratch_)) return false;
  }
  return true;
}

bool StrictReader::skip() {
  if (failed()) return false;
  if (!scratch_) scratch_ = std::make_unique<StrictValue>();
  if (!value(*scratch_)) return false;
  const auto kind = scratch_->kind;
  if (kind == StrictValue::Kind::Array || kind == StrictValue::Kind::Object) return skip_container();
  return true;
}

bool StrictReader::finish() {
  if (failed()) return false;
  skip_ws();
  // A JSON value's reader stops at a NUL byte as at the end of the text, so what
  // follows one (the zeros a file can end in after a power cut) is never read.
  if (keys_ == KeyRule::last_wins && pos_ < t_.size() && t_[pos_] == '\0') return true;
  // Blanks may follow the value; anything else, even a second value as in "1 2", fails.
  if (pos_ < t_.size()) return fail("trailing characters");
  return true;
}

namespace {

// Reads the value that starts here, with all it holds, into `v`.
bool build_tree(StrictReader& r, StrictValue& v) {
  // The recursion follows the nesting, which value() bounds by the depth limit.
  if (!r.value(v)) return false;
  if (v.kind == StrictValue::Kind::Array) {
    while (r.next_item()) {
      v.items.emplace_back();
      if (!build_tree(r, v.items.back())) return false;
    }
  } else if (v.kind == StrictValue::Kind::Object) {
    while (r.next_member()) {
      // The key is copied in before the member's value is read, since a nested object replaces the
      // reader's key.
      v.members.push_back(StrictMember{r.key(), StrictValue{}});
      if (!build_tree(r, v.members.back().second)) return false;
    }
  }
  return !r.failed();
}

}  // namespace

std::string StrictValue::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", boolean ? "true" : "false");
    case Kind::Unsigned: return fmt::format("integer `{}`", text);
    case Kind::Negative: return fmt::format("integer `{}`", text);
    case Kind::Float: return fmt::format("floating point `{}`", text);
    case Kind::String: return fmt::format("string \"{}\"", text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

tl::expected<void, std::string> check_json_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  bool in_string = false;
  // Only brackets outside strings count; the column is the byte offset in the line plus one, so a
  // multi-byte character counts as several columns here, unlike in the reader.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      line_start = i + 1;
    } else if (in_string) {
      if (c == '\\')
        ++i;  // the escaped byte neither ends the string nor opens anything
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonDepthLimit)
        return tl::unexpected(fmt::format("recursion limit exceeded at line {} column {}", line, i - line_start + 1));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

tl::expected<StrictValue, std::string> parse_strict_json(std::string_view text) {
  StrictReader r(text);
  StrictValue v;
  // Keys must be unique here; the error is the reader's first fault with its position.
  if (r.start() && build_tree(r, v) && r.finish()) return v;
  return tl::unexpected(r.error());
}

}  // namespace q472
