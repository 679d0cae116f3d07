/*
 * Checks core helpers: the progress record's bounded line log, shared slots that threads clone and
 * write, the UTF-8, whitespace, hex and path text helpers, and whole-file handling. Bounded reads
 * refuse pipes, devices and folders. Atomic writes leave either the old file or the new one and no
 * .part temporary. The record readers treat an oversized or non-plain record as missing, and each
 * file test works in its own TempDir.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/progress.h"
#include "core/slot.h"
#include "core/text.h"

using namespace q472;

namespace {

// push_line keeps only the newest 200 lines: after the 200th push "0" is still first, and the
// 201st push drops it.
TEST(ProgressLines, KeepsTheNewest200) {
  Progress p;
  for (int i = 0; i < 199; ++i) push_line(p, std::to_string(i));
  push_line(p, "199");
  EXPECT_EQ(p.lines.size(), 200u);
  EXPECT_EQ(p.lines.front(), "0");
  push_line(p, "200");
  EXPECT_EQ(p.lines.size(), 200u);
  EXPECT_EQ(p.lines.front(), "1");
  EXPECT_EQ(p.lines.back(), "200");
}

TEST(SharedSlot, AChangeThatThrowsBreaksIt) {
  SharedProgress shared;
  update_progress(shared, [](Progress& p) { p.message = "Checking files"; });
  // The clone shares the record; its throwing change does not escape update_progress but marks the
  // shared record broken, after which changes are lost and both copy and take return a fresh
  // record.
  SharedProgress clone = shared;
  update_progress(clone, [](Progress& p) {
    p.message = "half";
    throw std::runtime_error("worker died");
  });
  EXPECT_TRUE(shared.broken());
  update_progress(shared, [](Progress& p) { p.message = "later"; });
  EXPECT_EQ(shared.copy().message, "");  // a broken record reads as a fresh one
  EXPECT_EQ(shared.take().message, "");
}

TEST(SharedSlot, TakeLeavesEmptyAndClonesShare) {
  // A copy of a Slot shares its value across threads; take hands the value out and leaves the slot
  // empty.
  Slot<std::optional<std::string>> slot;
  auto worker = slot;
  std::thread([worker]() mutable { worker.replace(std::string("1.2")); }).join();
  EXPECT_EQ(slot.take(), std::optional<std::string>("1.2"));
  EXPECT_FALSE(slot.take());
  EXPECT_TRUE(slot.same_as(worker));
}

TEST(Text, LossyUtf8AndWhitespace) {
  // A stray byte and a cut-off sequence each become one replacement sequence; valid text passes
  // unchanged, and an encoded surrogate counts as invalid.
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("é"), "é");
  EXPECT_TRUE(is_valid_utf8("Bob’s"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // Splits on ASCII whitespace and also on the three-byte sequence after b, dropping empty pieces.
  EXPECT_EQ(split_whitespace("  a \t b\xE2\x80\x83" "c  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_whitespace(" \n\t ").empty());
  // Only trailing '/' runs are removed; a backslash or space before the slash stays.
  EXPECT_EQ(trim_trailing_slashes("a/b//"), "a/b");
  EXPECT_EQ(trim_trailing_slashes("a\\ /"), "a\\ ");
  // Returns the byte length of the whitespace character at the given offset, or 0: 3 at offset 1
  // here, 2 and 0 for the two two-byte sequences, and 1 for a vertical tab.
  EXPECT_EQ(unicode_space_length("a\xE3\x80\x80", 1), 3u);
  EXPECT_EQ(unicode_space_length("\xC2\xA0", 0), 2u);
  EXPECT_EQ(unicode_space_length("\xC2\xA1", 0), 0u);
  EXPECT_EQ(unicode_space_length("\v", 0), 1u);
  EXPECT_EQ(trim_whitespace("\xE2\x80\x83 k 1\t\n"), "k 1");
}

TEST(Text, HexDigitsOfEitherCase) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i)
    EXPECT_EQ(hex_digit_value(digits[i]), static_cast<int>(i < 16 ? i : i - 6)) << digits[i];
  for (char c : {'g', 'G', ' ', '+', '\0', '/', ':', '@', '`'}) EXPECT_EQ(hex_digit_value(c), -1) << c;
}

TEST(Text, PathPartsSplitAtBothSeparators) {
  const auto parts = [](std::string_view path) {
    std::vector<std::string> out;
    for_each_path_part(path, [&](std::string_view p) {
      out.emplace_back(p);
      return true;
    });
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(parts("game/data.pak"), (V{"game", "data.pak"}));
  // Both separators split and empty parts are kept: a doubled separator, a leading or trailing one
  // and an empty path each yield empty parts.
  EXPECT_EQ(parts("a//b\\c"), (V{"a", "", "b", "c"}));
  EXPECT_EQ(parts("/x/"), (V{"", "x", ""}));
  EXPECT_EQ(parts(""), (V{""}));
  int seen = 0;
  // A callback returning false ends the walk and the call returns false: "a" and ".." are seen,
  // but "b" never is.
  EXPECT_FALSE(for_each_path_part("a/../b", [&](std::string_view p) { return ++seen, p != ".."; }));
  EXPECT_EQ(seen, 2);
}

}  // namespace

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/files.h"
#include "platform/atomic_file.h"
#include "platform/plain_file.h"
#include "records/account.h"
#include "records/records.h"
#include "support/test_support.h"

namespace {

TEST(WholeFile, PlainFilesUpToTheirBoundAndNothingElse) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testing_support::write_file(dir / "f", bytes);
  EXPECT_EQ(read_plain_file(dir / "f", bytes.size()), bytes);
  // The bound is inclusive: 200000 bytes read with a bound of 200000 but not 199999, and a link to
  // a plain file is followed.
  EXPECT_FALSE(read_plain_file(dir / "f", bytes.size() - 1));
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(read_plain_file(dir / "link", bytes.size()), bytes);
  testing_support::write_file(dir / "empty", "");
  EXPECT_EQ(read_plain_file(dir / "empty", 0), std::string());

  // A pipe with no writer would hold an ordinary reader for ever; a device would feed
  // it without end. The timeout in the test's run catches a reader that waits.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "pipe", dir / "pipe-link");
  for (const char* name : {"missing", "pipe", "zero", "pipe-link"}) {
    // A missing file, a pipe, a device reached by a link and a link to a pipe all give nothing
    // from both readers.
    EXPECT_FALSE(read_plain_file(dir / name, 1 << 20)) << name;
    EXPECT_FALSE(read_plain_file_tail(dir / name, 1 << 20)) << name;
  }
  EXPECT_FALSE(read_plain_file(dir.path(), 1 << 20));  // a folder has no bytes
}

TEST(WholeFile, AtomicWriteReplacesWholeOrNotAtAll) {
  namespace fs = std::filesystem;
  testing_support::TempDir dir;
  const fs::path file = dir / "record.json";
  testing_support::write_file(file, "the old, longer record");
  // An empty error code means success; the shorter content leaves no tail of the old record, and
  // the permissions are exactly those asked for.
  EXPECT_FALSE(write_file_atomic(file, "new", fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_EQ(read_plain_file(file, 1 << 20), "new");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir / "record.json.part"));

  // A writer that fails half-way leaves the last whole file and no temporary.
  const auto failed = write_file_atomic(file, [](std::FILE* f) {
    std::fputs("half", f);
    return std::make_error_code(std::errc::no_space_on_device);
  });
  EXPECT_EQ(failed, std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(read_plain_file(file, 1 << 20), "new");
  EXPECT_FALSE(fs::exists(dir / "record.json.part"));

  // A rename that cannot be made (a folder in the way) fails the same way.
  fs::create_directories(dir / "taken" / "inside");
  // A set error code comes back and the folder in the way stays untouched.
  EXPECT_TRUE(write_file_atomic(dir / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  EXPECT_FALSE(fs::exists(dir / "taken.part"));

  // No folder: the system's reason, nothing made.
  EXPECT_EQ(write_file_atomic(dir / "missing" / "f", "x"), std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(WholeFile, RecordsThatAreNoPlainFilesReadAsMissing) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path& record)> place;
  };
  // Each case puts the same kind of non-file at both record paths; installed reads as absent and
  // the account as one with an empty name.
  const Case cases[] = {
      {"a folder", [](const fs::path& r) { fs::create_directories(r); }},
      {"a pipe", [](const fs::path& r) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& r) { fs::create_symlink("/dev/zero", r); }},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    fs::create_directories(dir / ".q472");
    c.place(dir / ".q472/installed.json");
    c.place(dir / ".q472/account.json");
    EXPECT_FALSE(read_installed(dir.path())) << c.what;
    EXPECT_EQ(read_account(dir.path()).name, "") << c.what;
  }
}

TEST(WholeFile, RecordsAtTheirBoundReadAndOneBytePastReadsAsMissing) {
  // JSON padded with blanks to the size wanted.
  auto padded = [](std::string json, std::uint64_t size) { return json + std::string(size - json.size(), ' '); };
  testing_support::TempDir dir;
  const auto installed = dir / ".q472/installed.json";
  const auto account = dir / ".q472/account.json";
  testing_support::write_file(installed, padded(R"({"build":7})", kInstalledFileLimit));
  testing_support::write_file(account, padded(R"({"name":"big"})", kAccountFileLimit));
  ASSERT_TRUE(read_installed(dir.path()));
  EXPECT_EQ(read_installed(dir.path())->build, 7);
  EXPECT_EQ(read_account(dir.path()).name, "big");

  // One byte past each limit and both records read as missing.
  testing_support::write_file(installed, padded(R"({"build":7})", kInstalledFileLimit + 1));
  testing_support::write_file(account, padded(R"({"name":"big"})", kAccountFileLimit + 1));
  EXPECT_FALSE(read_installed(dir.path()));
  EXPECT_EQ(read_account(dir.path()).name, "");
}

}  // namespace
