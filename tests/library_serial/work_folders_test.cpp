// Products whose ids end like another product's work folders (arena.old, arena.new),
// installed when such ids were let in: the jobs of "arena" never touch them, and the
// list no longer lets such ids in.
#include <gtest/gtest.h>

#include "library_host_fixture.h"
#include "products/product_folder.h"
#include "products/product_job.h"

using namespace q472;

namespace library_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

class WorkFolders : public LibraryHost {
 protected:
  // An installed product of that id with a save of its own.
  void installed_other(const std::string& id) {
    write_file(folder(id) / ".product.json", R"({"id":")" + id + R"(","version":"1","hash":"","files":""})");
    write_file(folder(id) / "game.bin", id + " game");
    write_file(folder(id) / "saves/slot1.dat", id + " save");
  }
  void expect_intact(const std::string& id) {
    EXPECT_EQ(installed_version(folder(id)), "1") << id;
    EXPECT_EQ(read_file(folder(id) / "game.bin"), id + " game");
    EXPECT_EQ(read_file(folder(id) / "saves/slot1.dat"), id + " save");
  }
  Progress job(const Product& p) {
    SharedProgress progress;
    install_or_update(client(), p, folder(p.id), "", settings(), progress, make_flag());
    return progress.copy();
  }
};

TEST_F(WorkFolders, AJobNeverTouchesAnotherProductsFolderThatEndsLikeItsWorkNames) {
  for (const char* id : {"arena.old", "arena.new", "arena.blobs", "arena.gone"}) installed_other(id);
  testing_support::TempDir v1;
  write_file(v1 / "f.txt", "one");
  const Product arena = publish(v1.path(), spec("arena", "1"));

  // Not installed: the cut-swap repair would take arena.old for arena's own old folder.
  Progress done = job(arena);
  ASSERT_TRUE(done.error);
  EXPECT_NE(done.error->find("holds the product arena."), std::string::npos) << *done.error;
  EXPECT_NE(done.error->find("move it away and try again"), std::string::npos) << *done.error;
  EXPECT_FALSE(fs::exists(folder("arena")));

  // Installed, updated by blobs, then uninstalled: each road stops at the other folders.
  write_file(folder("arena") / ".product.json", R"({"id":"arena","version":"0","hash":"","files":""})");
  write_file(folder("arena") / "saves/mine.dat", "arena save");
  done = job(arena);
  ASSERT_TRUE(done.error);
  EXPECT_NE(done.error->find("holds the product arena."), std::string::npos) << *done.error;
  auto gone = uninstall_product(folder("arena"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), (root() / "products/arena.gone").string() + ": holds the product arena.gone; move it away and try again");
  EXPECT_EQ(read_file(folder("arena") / "saves/mine.dat"), "arena save");
  for (const char* id : {"arena.old", "arena.new", "arena.blobs", "arena.gone"}) expect_intact(id);

  // Once they are moved away, arena's jobs run as before and leave no work folder.
  for (const char* id : {"arena.old", "arena.new", "arena.blobs", "arena.gone"})
    fs::rename(folder(id), temp_ / id);
  done = job(arena);
  ASSERT_TRUE(done.done) << done.error.value_or("");
  EXPECT_EQ(read_file(folder("arena") / "f.txt"), "one");
  EXPECT_EQ(read_file(folder("arena") / "saves/mine.dat"), "arena save");
  ASSERT_TRUE(uninstall_product(folder("arena")));
  for (const char* name : {"arena", "arena.old", "arena.new", "arena.blobs", "arena.gone", "arena.zip.part"})
    EXPECT_FALSE(fs::exists(root() / "products" / name)) << name;
}

TEST(WorkFolderIds, AnIdThatIsAnotherIdsWorkNameIsNotInTheList) {
  std::string rows;
  for (const char* id : {"arena", "arena.old", "arena.new", "arena.blobs", "arena.gone", "arena.zip.part", "x.part",
                         "arena.OLD", "arena.", "arena ", "arena.older", "new", "old.arena"}) {
    if (!rows.empty()) rows += ",";
    rows += std::string(R"({"id":")") + id + R"(","platform":"windows"})";
  }
  auto list = parse_products(R"({"products":[)" + rows + "]}");
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> ids;
  for (const auto& p : list->products) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"arena", "arena.older", "new", "old.arena"}));
}

}  // namespace
}  // namespace library_test
