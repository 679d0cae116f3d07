/*
 * Tests reading and writing the manifest and file list JSON, the Sha256Digest text type, the path
 * rule for list entries, and the installed-state record. The readers return a value or an error
 * text that names the first fault with its line and column, and several tests pin that text
 * exactly. The writers give compact JSON in a fixed key order. A written manifest read back
 * compares equal and writes again to the same bytes, and the piecewise writer's output joins into
 * that same text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/hash.h"
#include "core/json.h"
#include "records/records.h"
#include "support/test_support.h"

using namespace q472;

namespace {

TEST(ManifestReading, EmptyObjectGivesDefaults) {
  // An empty object reads as a default Manifest, so every key is optional.
  auto m = read_manifest_json("{}");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(*m, Manifest{});
}

TEST(ManifestReading, UnreadableDocuments) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {"", "EOF"},
      {" \n\t ", "EOF"},
      {"{} {}", "trailing characters"},
      {"{}x", "trailing characters at line 1 column 3"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 13"},
      {R"({"files":[{"path":"a","size":-1}]})", "expected u64"},
      {R"({"files":[{"path":"a","size":1.5}]})", "expected u64"},
      {R"({"files":[{"path":"a","size":"1"}]})", "expected u64"},
      {R"({"files":{}})", "expected a sequence"},
      {R"({"packs":[["abc",1,2]]})", "Pack"},
      {R"([1,2,3,4,5,6])", "Manifest"},
      {R"("text")", "expected struct Manifest"},
      {R"({"files":[7]})", "expected struct Entry"},
      {R"({"launcher":5})", "expected struct Entry"},
      {R"({"build":1.0})", "expected i64"},
      {R"({"build":9223372036854775808})", "expected i64"},
      {"{\"name\":\"\xff\"}", "invalid unicode"},
  };
  // Only a part of each message is matched, through find, so the wording around it may vary.
  for (const auto& c : cases) {
    auto m = read_manifest_json(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.text << " gave: " << m.error();
  }
}

// Here whole messages are compared, so exact wording and positions matter.
TEST(ManifestReading, TheFirstFaultOfTheDocumentIsReportedWhateverItsKind) {
  // Read without a tree of the document, a list still reports what a reading of the
  // whole tree first would: a syntax fault anywhere comes before a wrong type, and an
  // array record's length before the types of its values.
  struct Case {
    const char* text;
    const char* error;
  };
  // In the first case the bad size comes earlier in the text, yet the repeated name at column 35
  // wins; in the third and fourth, two type faults compete and the earlier one in the text is
  // reported.
  const Case cases[] = {
      {R"({"files":[{"size":-1}],"name":"a","name":"b"})", "duplicate field `name` at line 1 column 35"},
      {R"({"build":"x","files":[{"path":"a"},])", "expected value at line 1 column 36"},
      {R"({"build":"x","files":[[1,2,3,4,5,6,7]]})", "invalid type: string \"x\", expected i64 at line 1 column 10"},
      {R"({"packs":[[1,2,3]],"build":"x"})", "invalid length 3, expected struct Pack with 2 elements at line 1 column 11"},
      {R"({"files":[{"path":{"a":[1]},"size":-1}]})", "invalid type: map, expected a string at line 1 column 19"},
      {R"({"other":{"a":1,"a":2},"build":"x"})", "duplicate field `a` at line 1 column 17"},
      {R"({"other":[[[{"k":"\u12"}]]]})", "invalid escape at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest_json(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
  // The wrong-typed path comes first in the text, but the repeated path at column 34 is reported,
  // by the same rule as the manifest.
  auto l = read_file_list_json(R"({"files":[{"path":1},{"path":"p","path":"q"}]})");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error(), "duplicate field `path` at line 1 column 34");
}

TEST(ManifestReading, ErrorNamesLineAndColumn) {
  auto m = read_manifest_json("{\n  \"name\": \"a\",\n  \"name\": \"b\"\n}");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "duplicate field `name` at line 3 column 3");
}

TEST(ManifestReading, ObjectOfManyKeysReadsAndStillFindsARepeat) {
  // Unknown keys are skipped however many there are; finding a repeat among them
  // takes no more than one look per key.
  std::string text = "{";
  // 200,000 unknown keys, each skipped, before the one known key at the end.
  for (int i = 0; i < 200'000; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  text += "\"build\":5}";
  auto m = read_manifest_json(text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->build, 5);

  // The closing brace becomes a comma, so the appended key k199999 repeats the last of the
  // generated keys.
  text.back() = ',';
  text += "\"k199999\":1}";
  auto repeated = read_manifest_json(text);
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().find("duplicate field `k199999`"), std::string::npos) << repeated.error();
}

TEST(ManifestReading, LenientWhereTheFormAllows) {
  // This accepts a negative build, a null pack, an extra key holding nested values, an entry as a
  // six-value array, a one-value pack array and a null launcher.
  auto m = read_manifest_json(
      R"({"platform":"windows","build":-7,"name":"b7","files":[{"path":"a","size":3,"sha256":"x","pack":null,"extra":[1,{"y":2}]},)"
      R"(["b",4,"y",0,12,"n"]],"packs":[["abc"]],"launcher":null})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->build, -7);
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_FALSE(m->files[0].pack);
  // The array entry is read by position as path, size, sha256, pack, at and name, so 0, 12 and "n"
  // land in those last three fields.
  EXPECT_EQ(m->files[1].pack, 0u);
  EXPECT_EQ(m->files[1].at, 12u);
  EXPECT_EQ(m->files[1].name, "n");
  ASSERT_EQ(m->packs.size(), 1u);
  // The pack array lacks its size, and the size defaults to 0; a three-value pack array is
  // rejected as the wrong length.
  EXPECT_EQ(m->packs[0].size, 0u);
  EXPECT_FALSE(m->launcher);
}

TEST(ManifestWriting, KeysAndRoundTrip) {
  Manifest m;
  m.build = 12;
  m.name = "build \"12\" é";
  m.files.push_back({"a/b.pak", 10, Sha256Digest("aa"), std::nullopt, 0, ""});
  m.files.push_back({"c", 5, Sha256Digest("bb"), 0u, 7, "x"});
  m.packs.push_back({Sha256Digest("cc"), 99});
  // An entry without a pack is written with just path, size and sha256, while one with a pack also
  // gets pack, at and name. The launcher key is written as null when unset, and the é is written
  // as is, not escaped.
  EXPECT_EQ(write_manifest_json(m),
            R"({"build":12,"name":"build \"12\" é","files":[{"path":"a/b.pak","size":10,"sha256":"aa"},)"
            R"({"path":"c","size":5,"sha256":"bb","pack":0,"at":7,"name":"x"}],"packs":[{"sha256":"cc","size":99}],)"
            R"("launcher":null})");
  auto back = read_manifest_json(write_manifest_json(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  // The launcher is set so the round trip also covers the non-null case.
  m.launcher = Entry{"Q472 Launcher.exe", 3, Sha256Digest("dd"), std::nullopt, 0, "0.3.0"};
  back = read_manifest_json(write_manifest_json(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(ManifestWriting, PiecesMakeTheSameText) {
  Manifest m;
  m.name = "b";
  const Sha256Digest digest(std::string(64, 'a'));
  // 3000 entries make the text large enough that the piecewise writer calls back more than once.
  for (int i = 0; i < 3000; ++i) m.files.push_back({"d/f" + std::to_string(i) + "\xc3\xa9", 10, digest, 0u, 7, ""});
  m.packs.push_back({Sha256Digest("cc"), 99});
  std::string joined;
  int pieces = 0;
  write_manifest_json_pieces(m, [&](std::string_view piece) {
    joined += piece;
    ++pieces;
  });
  EXPECT_EQ(joined, write_manifest_json(m));
  EXPECT_GT(pieces, 1);
}

// A text and a digest meet only through a named conversion, never in a hidden temporary.
static_assert(!std::is_convertible_v<std::string_view, Sha256Digest>);
// Together these forbid implicit conversion from text to digest and from digest back to text.
static_assert(!std::is_convertible_v<Sha256Digest, std::string>);

// bytes() is non-null only for exactly 64 lowercase hex digits, while hex() always gives back the
// text as given; equality follows the text, so "ab" and "AB" differ.
TEST(ManifestDigests, AnyTextIsWrittenBackAsGivenAndOnlyLowercaseHexIsADigest) {
  const std::string digest = hex_digest("content");
  std::string upper = digest;
  // The uppercase copy spells the same value but must not count as a digest.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;  // as the list gives it
    bool is_digest;
  };
  const Case cases[] = {
      {digest, true},
      {std::string(64, '0'), true},
      {upper, false},                      // capitals never match what is computed
      {digest.substr(1), false},           // one digit short
      {digest + "0", false},               // one digit over
      {digest.substr(1) + "g", false},     // not a hex digit
      {"", false},
      {"a \"quoted\" \\ text\n", false},  // escapes in the written text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Sha256Digest d(c.text);
    EXPECT_EQ(d.bytes() != nullptr, c.is_digest);
    EXPECT_EQ(d.hex(), c.text);
    EXPECT_EQ(d.hex_size(), c.text.size());
    EXPECT_EQ(d.empty(), c.text.empty());
    EXPECT_EQ(Sha256Digest(d.hex()), d);
    EXPECT_EQ(d == Sha256Digest(c.text), true);
    EXPECT_EQ(d == Sha256Digest(hex_digest("content")), c.text == digest);
    Sha256Digest copied = d, moved = Sha256Digest(c.text);
    EXPECT_EQ(copied, d);
    EXPECT_EQ(moved, d);
    // In a list: the same text back, byte for byte, and the same record read again.
    Manifest m;
    m.files.push_back({"f", 1, Sha256Digest(c.text), std::nullopt, 0, ""});
    m.packs.push_back({Sha256Digest(c.text), 2});
    const std::string written = write_manifest_json(m);
    // Json(c.text).dump() is the JSON-escaped form, so the writer must escape quotes, backslashes
    // and control characters the same way.
    EXPECT_NE(written.find(Json(c.text).dump()), std::string::npos) << written;
    auto back = read_manifest_json(written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, m);
    // Writing the read-back record gives identical bytes, not just an equal record.
    EXPECT_EQ(write_manifest_json(*back), written);
  }
  // Text and digest are told apart: a digest's text is not another text's equal.
  EXPECT_FALSE(Sha256Digest(upper) == Sha256Digest(digest));
  EXPECT_FALSE(Sha256Digest("") == Sha256Digest(std::string(64, '0')));
  EXPECT_FALSE(Sha256Digest("ab") == Sha256Digest("AB"));
}

TEST(FileListJson, ReadsAndWrites) {
  // Brace order is version, platform, then files of path, size and sha256.
  FileList l{"1.2", "windows", {{"bin/game.exe", 4, "ab"}}};
  EXPECT_EQ(write_file_list_json(l),
            R"({"version":"1.2","platform":"windows","files":[{"path":"bin/game.exe","size":4,"sha256":"ab"}]})");
  auto back = read_file_list_json(write_file_list_json(l));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, l);
  auto bad = read_file_list_json(R"({"files":[{"path":1}]})");
  ASSERT_FALSE(bad);
  // The array form is read by position, with each file as its own array.
  auto arr = read_file_list_json(R"(["1","any",[["p",1,"h"]]])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->files.at(0).path, "p");
  EXPECT_NE(read_file_list_json("7").error().find("FileList"), std::string::npos);
}

TEST(ListPathRule, AcceptsPlainNamesOnly) {
  // A backslash is kept inside an accepted name. Like "/", though, it still marks a leading root
  // or a ".." part, which is why "a\\..\\b" and "\\x" fail.
  for (const char* ok : {"game/data.pak", "a//b", "a/./b", "file", "a\\b"}) EXPECT_TRUE(list_path_ok(ok)) << ok;
  for (const char* bad : {"../x", "a/../b", "/x", "C:x", "C:\\x", "\\x", "./x", "a\\..\\b", ".."})
    EXPECT_FALSE(list_path_ok(bad)) << bad;
  // A ":" in any later part: on the system the lists are made for, "b:c" names a
  // stream of the file b, and "C:x" past the first part a drive all the same.
  for (const char* bad : {"a/b:c", "a\\C:x", "game/./data.pak:hidden", "a//b/c:"})
    EXPECT_FALSE(list_path_ok(bad)) << bad;
}

TEST(InstalledState, MissingOrBrokenGivesNone) {
  testing_support::TempDir dir;
  // Both a missing file and truncated JSON give no manifest rather than an error.
  EXPECT_FALSE(read_installed(dir.path()));
  testing_support::write_file(dir / ".q472/installed.json", "{\"build\":");
  EXPECT_FALSE(read_installed(dir.path()));
  testing_support::write_file(dir / ".q472/installed.json", R"({"build":3,"name":"b3"})");
  auto m = read_installed(dir.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "b3");
}

}  // namespace
