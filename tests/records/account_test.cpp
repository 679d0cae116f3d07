/*
 * Tests the account record kept at .q472/account.json under a folder: save_account writes the
 * name, token and offline proof as one compact JSON object, and read_account gives those three
 * strings back. A save replaces the whole file, leaves it readable and writable by the owner
 * alone, and a save that cannot complete leaves the previous record as it was. Reading is checked
 * case by case against what nlohmann::json and check_json_depth make of the same text. A missing
 * file or an unwritable folder gives empty fields and no thrown error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "records/account.h"
#include "records/strict_json.h"
#include "support/test_support.h"

using namespace q472;

namespace {
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The empty token is still written as a key, so all three keys appear in the fixed order name,
// token, offline_proof, with no spaces.
TEST(Account, SaveWritesAllThreeKeysCompact) {
  TempDir dir;
  save_account(dir.path(), "ann", "", "proof");
  EXPECT_EQ(read_file(dir / ".q472/account.json"), R"({"name":"ann","token":"","offline_proof":"proof"})");
  Account a = read_account(dir.path());
  EXPECT_EQ(a.name, "ann");
  EXPECT_EQ(a.token, "");
  EXPECT_EQ(a.offline_proof, "proof");
}

TEST(Account, RecordIsThePlayersAloneAndReplacedWhole) {
  TempDir dir;
  // The old token is far longer than the new one, so an in-place overwrite without truncation
  // would leave old bytes after the new closing brace; the exact-text check below would catch
  // that.
  write_file(dir / ".q472/account.json", R"({"name":"old","token":"a-much-longer-old-token-text","offline_proof":""})");
  ::chmod((dir / ".q472/account.json").c_str(), 0644);
  save_account(dir.path(), "ann", "secret", "");
  EXPECT_EQ(read_file(dir / ".q472/account.json"), R"({"name":"ann","token":"secret","offline_proof":""})");
  namespace fs = std::filesystem;
  // The file was made 0644 just before, so seeing owner read and write alone shows the save sets
  // the mode itself instead of keeping the old one.
  EXPECT_EQ(fs::status(dir / ".q472/account.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir / ".q472/account.json.part"));

  // A write that cannot be made leaves the last whole record.
  fs::create_directories(dir / ".q472/account.json.part");
  // A directory standing at the .part path means the temporary file cannot be written; the call
  // must still return, and the earlier record must survive untouched.
  save_account(dir.path(), "bo", "", "");
  EXPECT_EQ(read_account(dir.path()).name, "ann");
  EXPECT_EQ(read_account(dir.path()).token, "secret");
}

TEST(Account, ReadingVariants) {
  struct Case {
    const char* text;
    const char* name;
    const char* token;
  };
  // A non-string token reads as empty, a top-level array or non-JSON text gives no record at all,
  // and an unknown key is ignored.
  const Case cases[] = {
      {R"({"name":"bo","token":5})", "bo", ""},
      {R"(["bo","t"])", "", ""},
      {"not json", "", ""},
      {R"({"name":"bo","token":"t","x":1})", "bo", "t"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so no record carries over from the case before.
    TempDir dir;
    write_file(dir / ".q472/account.json", c.text);
    Account a = read_account(dir.path());
    EXPECT_EQ(a.name, c.name) << c.text;
    EXPECT_EQ(a.token, c.token) << c.text;
  }
  TempDir empty;
  // A folder with no account file reads as empty fields.
  EXPECT_EQ(read_account(empty.path()).name, "");
}

// The record is read as a whole JSON value would give it: the later of a repeated key,
// a value of another type as empty, and any text such a value refuses as no record; a
// text nested deeper than any reader takes is no record either.
TEST(Account, ReadsWhatAJsonValueOfTheFileHolds) {
  // Whether 300 levels count as too deep is decided by check_json_depth in the expected value, not
  // fixed by this test.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "[";
  for (int i = 0; i < 300; ++i) deep += "]";
  const std::string cases[] = {
      R"({"name":"a","name":"b","token":"t","token":5})",
      R"({"name":"a","name":{"x":[1,{"y":2}]},"token":"t"})",
      R"({"token":null,"offline_proof":"p","offline_proof":"q"})",
      "\xEF\xBB\xBF{\"name\":\"bom\"}",
      "\xEF\xBB{\"name\":\"half a mark\"}",
      R"({"name":"big","x":1e400})",
      R"({"name":"big","x":123456789012345678901234567890})",
      "{\"name\":\"long\",\"x\":1" + std::string(400, '0') + "}",
      R"({"name":"deep","x":)" + deep + "}",
      R"({"name":"esc\u00e9\ud83d\ude00\n","token":"\u0000"})",
      R"({"name":"lone\udc00"})",
      R"({"name":"a"} {})",
      R"({"name":"a",})",
      R"({"name":"a"})" "\n\t\r ",
      std::string(R"({"name":"zeros"})" "\n\0\0x", 21),
      std::string("{\"name\":\0}", 10),
      R"("just text")",
      "",
      "\xFF",
  };
  for (const std::string& text : cases) {
    // Parsing without exceptions turns bad text into a discarded value, so every case has an
    // expected result instead of a throw.
    const auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    auto text_of = [&](const char* key) {
      // The reference rule: text that is not a parsable object within the depth limit gives empty
      // for every key; otherwise a key gives its string value, and any other type gives empty.
      if (j.is_discarded() || !j.is_object() || !check_json_depth(text)) return std::string();
      auto it = j.find(key);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    TempDir dir;
    write_file(dir / ".q472/account.json", text);
    const Account a = read_account(dir.path());
    EXPECT_EQ(a.name, text_of("name")) << text;
    EXPECT_EQ(a.token, text_of("token")) << text;
    EXPECT_EQ(a.offline_proof, text_of("offline_proof")) << text;
  }
}

TEST(Account, UnwritableFolderIsPassedOver) {
  TempDir dir;
  std::filesystem::create_directories(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0500);
  save_account(dir / "ro", "ann", "t", "");  // must not throw
  // Root is not held back by permission bits, so the file's absence is checked only for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(std::filesystem::exists(dir / "ro/.q472/account.json"));
  }
  ::chmod((dir / "ro").c_str(), 0700);
}

}  // namespace
