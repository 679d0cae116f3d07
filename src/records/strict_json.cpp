#include "records/strict_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <unordered_set>

#include "core/text.h"

namespace {

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  tl::expected<StrictValue, std::string> document() {
    skip_ws();
    if (pos_ >= t_.size()) return fail("EOF while parsing a value");
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (pos_ < t_.size()) return fail("trailing characters");
    return v;
  }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 1;  // column of t_[pos_]

  tl::unexpected<std::string> fail(std::string_view what) const {
    return tl::unexpected(fmt::format("{} at line {} column {}", what, line_, col_));
  }
  tl::unexpected<std::string> fail_at(std::string_view what, std::size_t line, std::size_t col) const {
    return tl::unexpected(fmt::format("{} at line {} column {}", what, line, col));
  }

  void advance() {
    if (t_[pos_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++pos_;
  }

  void skip_ws() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
      advance();
  }

  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) return false;
    for (std::size_t i = 0; i < word.size(); ++i) advance();
    return true;
  }

  tl::expected<StrictValue, std::string> value(int depth) {
    if (depth > 128) return fail("recursion limit exceeded");
    StrictValue v;
    v.line = line_;
    v.column = col_;
    if (pos_ >= t_.size()) return fail("EOF while parsing a value");
    const char c = t_[pos_];
    if (c == '{') return object(std::move(v), depth);
    if (c == '[') return array(std::move(v), depth);
    if (c == '"') {
      auto s = string();
      if (!s) return tl::unexpected(s.error());
      v.kind = StrictValue::Kind::String;
      v.text = std::move(*s);
      return v;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      if (literal("true")) { v.kind = StrictValue::Kind::Bool; v.boolean = true; return v; }
      if (literal("false")) { v.kind = StrictValue::Kind::Bool; return v; }
      if (literal("null")) return v;
      return fail("expected value");
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(std::move(v));
    return fail("expected value");
  }

  tl::expected<StrictValue, std::string> number(StrictValue v) {
    const std::size_t start = pos_;
    auto digit = [&] { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; };
    bool is_float = false;
    if (t_[pos_] == '-') advance();
    if (!digit()) return fail("invalid number");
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
    v.text = std::string(t_.substr(start, pos_ - start));
    const char* b = v.text.data();
    const char* e = b + v.text.size();
    if (!is_float) {
      if (v.text[0] == '-') {
        if (std::from_chars(b, e, v.negative_value).ec == std::errc()) {
          v.kind = StrictValue::Kind::Negative;
          return v;
        }
      } else if (std::from_chars(b, e, v.unsigned_value).ec == std::errc()) {
        v.kind = StrictValue::Kind::Unsigned;
        return v;
      }
    }
    // Integers beyond 64 bits are read as floats, as their magnitude allows.
    v.kind = StrictValue::Kind::Float;
    v.float_value = std::strtod(v.text.c_str(), nullptr);
    return v;
  }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  tl::expected<std::uint32_t, std::string> hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= t_.size()) return fail("EOF while parsing a string");
      const char c = t_[pos_];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
      advance();
    }
    return v;
  }

  tl::expected<std::string, std::string> string() {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= t_.size()) return fail("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        advance();
        return out;
      }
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
            auto hi = hex4();
            if (!hi) return tl::unexpected(hi.error());
            std::uint32_t cp = *hi;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (!literal("\\u")) return fail("unexpected end of hex escape");
              auto lo = hex4();
              if (!lo) return tl::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            put_utf8(out, cp);
            break;
          }
          default:
            return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        advance();
        continue;
      }
      const std::size_t n = utf8_sequence_length(t_, pos_);
      if (n == 0) return fail("invalid unicode code point");
      out.append(t_.substr(pos_, n));
      pos_ += n;
      ++col_;
    }
  }

  tl::expected<StrictValue, std::string> array(StrictValue v, int depth) {
    v.kind = StrictValue::Kind::Array;
    advance();
    skip_ws();
    if (pos_ < t_.size() && t_[pos_] == ']') {
      advance();
      return v;
    }
    for (;;) {
      skip_ws();
      auto item = value(depth + 1);
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_ws();
      if (pos_ >= t_.size()) return fail("EOF while parsing a list");
      if (t_[pos_] == ',') {
        advance();
        continue;
      }
      if (t_[pos_] == ']') {
        advance();
        return v;
      }
      return fail("expected `,` or `]`");
    }
  }

  tl::expected<StrictValue, std::string> object(StrictValue v, int depth) {
    v.kind = StrictValue::Kind::Object;
    std::unordered_set<std::string> seen;
    advance();
    skip_ws();
    if (pos_ < t_.size() && t_[pos_] == '}') {
      advance();
      return v;
    }
    for (;;) {
      skip_ws();
      if (pos_ >= t_.size()) return fail("EOF while parsing an object");
      if (t_[pos_] != '"') return fail("key must be a string");
      const std::size_t kline = line_, kcol = col_;
      auto key = string();
      if (!key) return tl::unexpected(key.error());
      // A set, not a scan of the members: an object of many keys must not take
      // quadratic time.
      if (!seen.insert(*key).second) return fail_at(fmt::format("duplicate field `{}`", *key), kline, kcol);
      skip_ws();
      if (pos_ >= t_.size()) return fail("EOF while parsing an object");
      if (t_[pos_] != ':') return fail("expected `:`");
      advance();
      skip_ws();
      auto item = value(depth + 1);
      if (!item) return item;
      v.members.push_back(StrictMember{std::move(*key), std::move(*item)});
      skip_ws();
      if (pos_ >= t_.size()) return fail("EOF while parsing an object");
      if (t_[pos_] == ',') {
        advance();
        continue;
      }
      if (t_[pos_] == '}') {
        advance();
        return v;
      }
      return fail("expected `,` or `}`");
    }
  }
};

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

tl::expected<StrictValue, std::string> parse_strict_json(std::string_view text) {
  return Parser(text).document();
}
