#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "products/blob_update.h"
#include "products/folder_files.h"
#include "products/product_record.h"
#include "products/product_folder.h"
#include "support/test_support.h"

using namespace q472;

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

TEST(ProductRecord, CompactFourKeysInOrder) {
  Product p;
  p.id = "demo";
  p.version = "1.0";
  p.hash = "AB";
  p.files = "https://h/f.json";
  p.name = "not written";
  EXPECT_EQ(product_json(p), R"({"id":"demo","version":"1.0","hash":"AB","files":"https://h/f.json"})");
}

TEST(InstalledVersion, OnlyAStringVersionCounts) {
  TempDir t;
  EXPECT_FALSE(installed_version(t.path()));
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"version":"2"})", "2"}, {R"({"version":""})", ""},     {R"({"version":7})", std::nullopt},
      {"[]", std::nullopt},        {"not json", std::nullopt},     {R"({"id":"x"})", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    write_file(t / ".product.json", text);
    EXPECT_EQ(installed_version(t.path()), want) << text;
  }
}

TEST(AllFilesPresent, PathSizeAndExistence) {
  TempDir t;
  write_file(t / "a/b.txt", "123");
  EXPECT_TRUE(all_files_present({}, t.path()));
  EXPECT_TRUE(all_files_present({{"a/b.txt", 3, ""}, {"a//./b.txt", 3, ""}}, t.path()));
  EXPECT_FALSE(all_files_present({{"a/b.txt", 4, ""}}, t.path()));
  EXPECT_FALSE(all_files_present({{"a/c.txt", 0, ""}}, t.path()));
  EXPECT_FALSE(all_files_present({{"../x", 0, ""}}, t.path()));
  EXPECT_FALSE(all_files_present({{"", 0, ""}}, t.path()));
  EXPECT_FALSE(all_files_present({{"./a/b.txt", 3, ""}}, t.path()));
}

TEST(GameExePath, ExeOrTheConfiguredDefault) {
  const fs::path f = "/p/products/x";
  EXPECT_EQ(game_exe_path(f, "Q472/Q472.exe", LauncherConfig::parse("{}")), f / "Q472/Q472.exe");
  EXPECT_EQ(game_exe_path(f, "", LauncherConfig::parse("{}")), f / "Q472" / "q472_game");
  EXPECT_EQ(game_exe_path(f, "", LauncherConfig::parse(R"({"install_name":"G","game_exe":{"windows":"g.exe"}})")),
            f / "G" / "g.exe");
  EXPECT_EQ(game_exe_path(f, "", LauncherConfig::parse(R"({"install_name":1,"game_exe":{"windows":2}})")),
            f / "Q472" / "q472_game");
}

TEST(PlayProduct, StartsTheGameInItsFolderOrSaysWhyNot) {
  TempDir t;
  const fs::path folder = t / "products/p";
  const fs::path out = t / "ran.txt";
  write_file(folder / "bin/game.sh", "#!/bin/sh\npwd > \"" + out.string() + "\"\necho \"$@\" >> \"" + out.string() + "\"\n");
  fs::permissions(folder / "bin/game.sh", fs::perms::owner_all);
  const auto c = LauncherConfig::parse(R"({"play_fullscreen":1})");
  ASSERT_TRUE(play_product(folder, "bin/game.sh", c, {"-x", "y z"}));
  // The game runs on its own: wait for both of its lines, however long it takes.
  const auto lines = [&]() -> long {
    if (!fs::exists(out)) return 0;
    const std::string text = read_file(out);
    return std::count(text.begin(), text.end(), '\n');
  };
  while (lines() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(out), (folder / "bin").string() + "\n--fullscreen -x y z\n");

  auto missing = play_product(folder, "nope.exe", c, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind((folder / "nope.exe").string() + " did not start: ", 0), 0u) << missing.error();
}

TEST(UninstallProduct, RemovesTheFolderAndFailsWhenItIsMissing) {
  TempDir t;
  write_file(t / "p/deep/f.txt", "x");
  ASSERT_TRUE(uninstall_product(t / "p"));
  EXPECT_FALSE(fs::exists(t / "p"));
  auto again = uninstall_product(t / "p");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find((t / "p").string()), std::string::npos);
}

TEST(LinkOrCopy, HardLinkOrCopyWithParents) {
  TempDir t;
  write_file(t / "src.bin", "content");
  ASSERT_TRUE(link_or_copy(t / "src.bin", t / "a/b/dst.bin"));
  EXPECT_EQ(read_file(t / "a/b/dst.bin"), "content");
  EXPECT_EQ(fs::hard_link_count(t / "src.bin"), 2u);
  // A second row with the same path and content: already in place, nothing changes.
  ASSERT_TRUE(link_or_copy(t / "src.bin", t / "a/b/dst.bin"));
  EXPECT_EQ(read_file(t / "a/b/dst.bin"), "content");
  // Another content for a path already placed: the later one wins, the first source stays.
  write_file(t / "other.bin", "other");
  ASSERT_TRUE(link_or_copy(t / "other.bin", t / "a/b/dst.bin"));
  EXPECT_EQ(read_file(t / "a/b/dst.bin"), "other");
  EXPECT_EQ(read_file(t / "src.bin"), "content");
  auto missing = link_or_copy(t / "none.bin", t / "x.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind((t / "x.bin").string() + ": ", 0), 0u);
}

TEST(ListFiles, EveryFileBelowWithSlashes) {
  TempDir t;
  write_file(t / "top.txt", "");
  write_file(t / "a/b/c.txt", "");
  write_file(t / ".hidden", "");
  fs::create_directories(t / "empty");
  fs::create_directory_symlink(t / "a", t / "link");
  auto files = list_files(t.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".hidden", "a/b/c.txt", "link", "top.txt"}));
  EXPECT_TRUE(list_files(t / "missing").empty());
}

TEST(InstallZip, RefusesBeforeAnyRequest) {
  TempDir t;
  HttpAgent client(1);
  SharedProgress progress;
  Product p;
  p.id = "p";
  const auto run = [&] { return install_zip(client, p, t / "products/p", "", "lib.example", progress, make_flag()); };
  EXPECT_EQ(run().error(), "Not available yet.");
  p.url = "https://other.example/p.zip";
  EXPECT_EQ(run().error(), "https://other.example/p.zip: not lib.example, refused");
  p.url = "https://lib.example/p.zip";
  p.hash = std::string(63, 'a');
  EXPECT_EQ(run().error(), "The list gives no hash for it: not installed.");
  p.hash = std::string(65, 'a');
  EXPECT_EQ(run().error(), "The list gives no hash for it: not installed.");
  p.hash = std::string(64, 'a');
  EXPECT_EQ(install_zip(client, p, "p", "", "lib.example", progress, make_flag()).error(), "no folder");
  EXPECT_FALSE(fs::exists(t / "products"));
}

}  // namespace
