/*
 * Validates, repairs and encodes UTF-8, and trims, splits and lowercases text.
 * utf8_sequence_length is the one decoder: is_valid_utf8 and lossy_utf8 walk the bytes with it,
 * and trim_whitespace steps over non-space characters with it. unicode_space_length is the one
 * white-space test behind both trimming and splitting.
 */
#include "core/text.h"

#include <cstdint>

namespace q472 {

// Returns the length only for a complete, shortest-form sequence that is not a surrogate and is at
// most U+10FFFF; i must be below s.size(). Example: C3 A9 gives lead bits 0x03, then (0x03 << 6) |
// 0x29 = 0xE9, so the result is 2.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  // A sequence cut off by the end of the text is invalid, and no byte past the end is read.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms are refused: C0 80 decodes to 0 with n == 2, which is below 0x80.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

namespace {

// Length of the longest prefix of an invalid sequence that counts as one error,
// so that one bad lead byte and its continuation bytes give one U+FFFD.
std::size_t invalid_run(std::string_view s, std::size_t i) {
  std::size_t k = i + 1;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // Only continuation bytes up to the lead byte's length join the run. E0 80 41 gives want 3,
  // takes the 80 and stops at 41: two bytes, one U+FFFD.
  std::size_t want = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  while (k < s.size() && k < i + want && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
  return k - i;
}

}  // namespace

std::size_t unicode_space_length(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  static constexpr std::string_view kWide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  // substr clamps at the end of the text, so a cut-off entry near the end never matches.
  for (auto w : kWide)
    if (s.substr(i, w.size()) == w) return w.size();
  return 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each invalid run becomes one three-byte U+FFFD, so the output may outgrow its reservation.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string trim_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> split_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    // A run of white space ends the current word once. A continuation byte never matches, so a
    // multi-byte character is copied whole.
    if (const std::size_t space = unicode_space_length(text, i)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
      i += space;
    } else {
      cur.push_back(text[i]);
      ++i;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t space = unicode_space_length(text, begin);
    if (!space) break;
    begin += space;
  }
  std::size_t end = begin;
  // end stays just past the last non-space character, dropping trailing white space. Example: "
  // ab \t" gives begin 2, end 4, "ab".
  for (std::size_t i = begin; i < text.size();) {
    if (const std::size_t space = unicode_space_length(text, i)) {
      i += space;
    } else {
      const std::size_t n = utf8_sequence_length(text, i);
      i += n ? n : 1;
      end = i;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

// Example: U+20AC gives E2, then 0x80 | 0x02 = 82, then 0x80 | 0x2C = AC.
void append_utf8(std::string& out, char32_t cp) {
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

}  // namespace q472
