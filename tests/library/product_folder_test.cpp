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

// The bound is what keeps a runaway record out of memory on every frame: a record of
// 16 MiB is still read, one byte more is not.
TEST(InstalledVersion, ReadUpToTheRecordBoundAndNotPast) {
  TempDir t;
  constexpr std::size_t kBound = 16u << 20;
  const std::string head = R"({"version":"9","pad":")";
  for (const std::size_t size : {kBound, kBound + 1}) {
    write_file(t / ".product.json", head + std::string(size - head.size() - 2, 'x') + "\"}");
    ASSERT_EQ(fs::file_size(t / ".product.json"), size);
    EXPECT_EQ(installed_version(t.path()), size == kBound ? std::optional<std::string>("9") : std::nullopt) << size;
  }
}

TEST(LauncherFiles, ReadOnlyBesideTheRecordOfTheSameInstall) {
  TempDir t;
  Product p;
  p.id = "demo";
  p.version = "2";
  p.hash = std::string(64, 'a');
  EXPECT_EQ(launcher_files_json(p, {"a/b.txt", "c"}),
            R"({"id":"demo","version":"2","hash":")" + p.hash + R"(","files":["a/b.txt","c"]})");
  write_file(t / ".launcher-files.json", launcher_files_json(p, {"a/b.txt", "c"}));
  EXPECT_FALSE(read_launcher_files(t.path()));  // no .product.json
  write_file(t / ".product.json", product_json(p));
  EXPECT_EQ(read_launcher_files(t.path()), (std::vector<std::string>{"a/b.txt", "c"}));

  // An older launcher that installed another version carried the record along as a
  // player's file: it names what that older install wrote, not this one.
  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
           {"version", "3"}, {"hash", std::string(64, 'b')}, {"id", "other"}}) {
    Product q = p;
    (field == "version" ? q.version : field == "hash" ? q.hash : q.id) = value;
    write_file(t / ".product.json", product_json(q));
    EXPECT_FALSE(read_launcher_files(t.path())) << field;
  }
  write_file(t / ".product.json", product_json(p));
  write_file(t / ".launcher-files.json", R"({"id":"demo","files":["x"],"files":["y"]})");
  EXPECT_FALSE(read_launcher_files(t.path()));
}

// The player's files against the new version's: a free path takes the file, one that
// the new version holds or has a file on the way to sends it aside, and an old file
// that the launcher wrote stays behind.
TEST(CarryPlayerFiles, FreePathsTakeThemCollisionsKeepThemAside) {
  TempDir t;
  const fs::path from = t / "old", to = t / "new";
  write_file(from / "Q472/cfg/a.txt", "shipped");      // v1's folder, a file in v2
  write_file(from / "Q472/cfg/mine.txt", "player");   // the player's, in that folder
  write_file(from / "Q472/dropped.dll", "v1 only");   // v1's, gone from v2
  write_file(from / "Q472/notes.txt", "player notes");  // v2 now ships the same path
  write_file(from / "saves/slot1.dat", "save");
  write_file(from / "player files kept aside/Q472/notes.txt", "kept before");
  write_file(from / ".product.json", "{}");
  write_file(to / "Q472/cfg", "v2 file");
  write_file(to / "Q472/notes.txt", "v2 notes");

  WrittenFiles written{true, {"Q472/cfg/a.txt", "Q472/dropped.dll"}};
  ASSERT_TRUE(carry_player_files(from, to, written));
  auto files = list_files(to);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Q472/cfg", "Q472/notes.txt", "player files kept aside/Q472/cfg/mine.txt",
                                             "player files kept aside/Q472/notes.txt",
                                             "player files kept aside/Q472/notes.txt (2)", "saves/slot1.dat"}));
  EXPECT_EQ(read_file(to / "Q472/cfg"), "v2 file");
  EXPECT_EQ(read_file(to / "player files kept aside/Q472/cfg/mine.txt"), "player");
  EXPECT_EQ(read_file(to / "player files kept aside/Q472/notes.txt"), "kept before");
  EXPECT_EQ(read_file(to / "player files kept aside/Q472/notes.txt (2)"), "player notes");

  // Without a record a file at a new file's path is taken for the old version's own,
  // and a dropped file cannot be told from the player's.
  const fs::path again = t / "again";
  write_file(again / "Q472/cfg", "v2 file");
  write_file(again / "Q472/notes.txt", "v2 notes");
  ASSERT_TRUE(carry_player_files(from, again, WrittenFiles{}));
  EXPECT_EQ(read_file(again / "Q472/notes.txt"), "v2 notes");
  EXPECT_EQ(read_file(again / "Q472/dropped.dll"), "v1 only");
  EXPECT_EQ(read_file(again / "player files kept aside/Q472/cfg/a.txt"), "shipped");
  EXPECT_FALSE(fs::exists(again / "player files kept aside/Q472/notes.txt (2)"));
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
