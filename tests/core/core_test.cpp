#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/progress.h"
#include "core/slot.h"
#include "core/text.h"

namespace {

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
  Slot<std::optional<std::string>> slot;
  auto worker = slot;
  std::thread([worker]() mutable { worker.replace(std::string("1.2")); }).join();
  EXPECT_EQ(slot.take(), std::optional<std::string>("1.2"));
  EXPECT_FALSE(slot.take());
  EXPECT_TRUE(slot.same_as(worker));
}

TEST(Text, LossyUtf8AndWhitespace) {
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("é"), "é");
  EXPECT_TRUE(is_valid_utf8("Bob’s"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(split_whitespace("  a \t b\xE2\x80\x83" "c  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_whitespace(" \n\t ").empty());
  EXPECT_EQ(trim_trailing_slashes("a/b//"), "a/b");
  EXPECT_EQ(trim_trailing_slashes("a\\ /"), "a\\ ");
}

}  // namespace

#include <filesystem>

#include "core/files.h"
#include "records/account.h"
#include "records/records.h"
#include "support/test_support.h"

namespace {

TEST(WholeFile, MissingFoldersAndBytes) {
  testing_support::TempDir dir;
  EXPECT_FALSE(read_whole_file(dir / "missing"));
  EXPECT_FALSE(read_whole_file(dir.path()));  // a folder cannot be read to its end
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  testing_support::write_file(dir / "f", bytes);
  EXPECT_EQ(read_whole_file(dir / "f"), bytes);
  testing_support::write_file(dir / "empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty"), std::string());
}

TEST(WholeFile, RecordsThatAreFoldersReadAsMissing) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / ".q472/installed.json");
  std::filesystem::create_directories(dir / ".q472/account.json");
  EXPECT_FALSE(read_installed(dir.path()));
  EXPECT_EQ(read_account(dir.path()).name, "");
}

}  // namespace
