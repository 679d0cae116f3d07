// The whole-archive install against a real host: archive entries that try to leave
// the staging folder, hashes, redirects, records, the player's files and the swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/hash.h"
#include "library_host_fixture.h"
#include "platform/file_hash.h"
#include "platform/file_lock.h"
#include "products/folder_files.h"
#include "products/product_folder.h"
#include "products/product_job.h"

using namespace q472;

namespace library_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

class Install : public LibraryHost {
 protected:
  void add_routes(httplib::Server& s) override {
    s.Get(R"(/t/redirect/(.+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(url("/library/" + std::string(req.matches[1])), 302);
    });
  }

  // A product whose archive is a hand-made zip placed on the host.
  Product zip_product(const std::string& id, const std::vector<std::pair<std::string, std::string>>& entries) {
    // The archive goes to site()/library/<id>/1.zip, the same path the product's URL names, so the
    // host serves exactly the bytes whose hash and size are recorded here. Every product made this
    // way has version "1" and platform "windows".
    const fs::path zip = site() / "library" / id / "1.zip";
    fs::create_directories(zip.parent_path());
    make_zip(zip, entries);
    Product p;
    p.id = id;
    p.name = id;
    p.version = "1";
    p.platform = "windows";
    p.url = url("/library/" + id + "/1.zip");
    // value() throws when no hash comes back, so a failed hash ends the test instead of giving an
    // empty product hash.
    p.hash = sha256_file(zip).value();
    p.size = fs::file_size(zip);
    return p;
  }

  // Passes the product's own folder, the access code (empty unless given), the shared progress_
  // and make_flag() with no argument. The stop case instead calls install_zip directly with
  // make_flag(true).
  tl::expected<void, std::string> install(const Product& p, const std::string& code = "") {
    return install_zip(client(), p, folder(p.id), code, kHost, progress_, make_flag());
  }

  // One progress object for every install() call in a test, so copy() shows the state the most
  // recent call left.
  SharedProgress progress_;
};

// Entries with parent steps, absolute paths, backslashes and dot segments. Ones that resolve
// inside land at their normalized path. Ones that climb out must appear in none of the folders
// checked below.
TEST_F(Install, EntriesNeverLandOutsideTheStagingFolder) {
  // For example, "a/../b.txt" lands as b.txt, "/abs.txt" as abs.txt inside the product folder,
  // "./c/./d.txt" as c/d.txt, and "data/" as an empty directory.
  const Product p = zip_product("p", {{"../evil.txt", "evil"},
                                      {"a/../b.txt", "b"},
                                      {"/abs.txt", "abs"},
                                      {"data/", ""},
                                      {"x/../../evil2.txt", "evil"},
                                      {"..\\evil3.txt", "evil"},
                                      {"./c/./d.txt", "d"}});
  // gtest evaluates the streamed message only on failure, so the second install() runs only to
  // show the error.
  ASSERT_TRUE(install(p)) << install(p).error();
  EXPECT_EQ(read_file(folder("p") / "b.txt"), "b");
  EXPECT_EQ(read_file(folder("p") / "abs.txt"), "abs");
  EXPECT_EQ(read_file(folder("p") / "c/d.txt"), "d");
  EXPECT_TRUE(fs::is_directory(folder("p") / "data"));
  // Searches the install root, the products folder, the temp folder and the file system root. The
  // backslash name is also checked literally, because on this file system a backslash is an
  // ordinary file-name character.
  for (const auto& dir : {root(), root() / "products", temp_.path(), fs::path("/")}) {
    for (const char* name : {"evil.txt", "evil2.txt", "evil3.txt", "..\\evil3.txt"}) {
      EXPECT_FALSE(fs::exists(dir / name)) << (dir / name);
    }
  }
  // The record holds id, version and hash, with an empty files field because zip_product never
  // sets a file list.
  EXPECT_EQ(read_file(folder("p") / ".product.json"),
            R"({"id":"p","version":"1","hash":")" + p.hash + R"(","files":""})");
  // The download (.zip.part), staging (.new) and aside (.old) work paths must all be gone after a
  // successful install.
  EXPECT_FALSE(fs::exists(root() / "products/p.zip.part"));
  EXPECT_FALSE(fs::exists(root() / "products/p.new"));
  EXPECT_FALSE(fs::exists(root() / "products/p.old"));
  // The last progress still reads "Unpacking…". Its byte counts are the archive's, so both equal
  // p.size.
  const Progress done = progress_.copy();
  EXPECT_EQ(done.message, "Unpacking…");
  EXPECT_EQ(done.bytes_done, p.size);
  EXPECT_EQ(done.bytes_total, p.size);
}

// The test expects an archive with no entries and one whose only entry climbs out to fail the same
// way, with the error "the archive is empty".
TEST_F(Install, AnArchiveWithNothingToUnpackFailsAndLeavesTheFolder) {
  // Belongs to an earlier install. It must survive every failed pass, showing that the swap never
  // happened.
  write_file(folder("e") / "old.txt", "old");
  // Each pass rewrites e/1.zip with new entries, and zip_product recomputes the hash and size for
  // it.
  for (const auto& entries : std::vector<std::vector<std::pair<std::string, std::string>>>{{}, {{"../x", "x"}}}) {
    const Product p = zip_product("e", entries);
    auto r = install(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the archive is empty");
    EXPECT_EQ(read_file(folder("e") / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(root() / "products/e.new"));
  }
}

TEST_F(Install, HashesStatusesAndRedirects) {
  Product p = zip_product("h", {{"f.txt", "f"}});
  // Upper-cases the hex hash, so this install succeeds only if hashes are compared without regard
  // to case.
  for (auto& c : p.hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(install(p));
  EXPECT_EQ(read_file(folder("h") / "f.txt"), "f");

  Product moved = p;
  // Goes through the fixture's 302 route. For example, /t/redirect/h/1.zip is sent on to
  // /library/h/1.zip, the same archive.
  moved.url = url("/t/redirect/h/1.zip");
  ASSERT_TRUE(install(moved));

  Product missing = p;
  // 2.zip was never placed, so the host answers 404. The error must start with "The download: ",
  // contain the status, and leave no partial download.
  missing.url = url("/library/h/2.zip");
  auto r = install(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("The download: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(root() / "products/h.zip.part"));

  Product damaged = p;
  // 64 hex digits is the length of a SHA-256 digest, so the download completes and only the hash
  // check fails.
  damaged.hash = std::string(64, 'a');
  r = install(damaged);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download is damaged (its hash does not match): try again.");
  EXPECT_FALSE(fs::exists(root() / "products/h.zip.part"));
  EXPECT_FALSE(fs::exists(root() / "products/h.new"));  // unpacked while it came, never kept
  // The file from the first install is untouched, because the damaged archive was never swapped
  // in.
  EXPECT_EQ(read_file(folder("h") / "f.txt"), "f");

  // The flag is set before the call starts, so the install returns "Stopped." and must still clear
  // its partial download.
  const Flag stop = make_flag(true);
  r = install_zip(client(), p, folder("h"), "", kHost, progress_, stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Stopped.");
  EXPECT_FALSE(fs::exists(root() / "products/h.zip.part"));
}

// The .files.json record must appear only when every file on the host's list arrived with the
// archive.
TEST_F(Install, FileListRecordOnlyWhenEveryFileIsPresent) {
  testing_support::TempDir src;
  write_file(src / "game/a.bin", "aaaa");
  write_file(src / "b.txt", "b");
  Product p = publish(src.path(), spec("l", "1", true, false));
  ASSERT_TRUE(install(p));
  // After a normal install the record parses and names both published files, a.bin and b.txt.
  auto list = read_file_list_json(read_file(folder("l") / ".files.json"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->files.size(), 2u);

  // The list names a file the archive lacks: no record, so the next update hashes.
  write_file(site() / "library/l/files.json",
             R"({"version":"1","files":[{"path":"b.txt","size":1,"sha256":")" + hex_digest("b") +
                 R"("},{"path":"gone.txt","size":1,"sha256":")" + hex_digest("g") + R"("}]})");
  // Same product, new list. The old .files.json must be removed, while .product.json is still
  // written and the install still succeeds.
  ASSERT_TRUE(install(p));
  EXPECT_FALSE(fs::exists(folder("l") / ".files.json"));
  EXPECT_TRUE(fs::exists(folder("l") / ".product.json"));
}

// Files the player made survive a reinstall. An archive file with the same name wins, and the
// player's copy moves aside. Files only the old version had are removed.
TEST_F(Install, PlayerFilesSurviveAReinstallAndDroppedFilesGo) {
  testing_support::TempDir v1;
  write_file(v1 / "game/data.pak", "one");
  write_file(v1 / "game/old.pak", "old");
  Product p = publish(v1.path(), spec("s", "1", true, false));
  ASSERT_TRUE(install(p));
  // Neither path is in version 1, so both count as the player's files.
  write_file(folder("s") / "saves/slot1.dat", "my save");
  write_file(folder("s") / "settings.ini", "volume=3");

  testing_support::TempDir v2;
  write_file(v2 / "game/data.pak", "two");
  write_file(v2 / "settings.ini", "shipped");
  p = publish(v2.path(), spec("s", "2", false, false));
  p.files.clear();
  ASSERT_TRUE(install(p));
  EXPECT_EQ(read_file(folder("s") / "game/data.pak"), "two");
  EXPECT_EQ(read_file(folder("s") / "saves/slot1.dat"), "my save");
  EXPECT_EQ(read_file(folder("s") / "settings.ini"), "shipped");  // the archive's own file wins
  // The player's settings.ini was in the archive's way, so it moved under "player files kept
  // aside" with its relative path kept.
  EXPECT_EQ(read_file(folder("s") / "player files kept aside/settings.ini"), "volume=3");
  EXPECT_FALSE(fs::exists(folder("s") / "game/old.pak"));  // the old version's only
  EXPECT_EQ(installed_version(folder("s")), "2");
}

// Versions of a product that has no file list: what one version wrote and the next
// drops is gone, a folder that became a file does not block the update, and the
// player's files stay (the one in the way kept aside).
TEST_F(Install, ArchiveOnlyVersionsKeepNoDroppedFileAndNeverBlock) {
  testing_support::TempDir v1, v2, v3;
  write_file(v1 / "Q472/game.exe", "1");
  write_file(v1 / "Q472/data/old_plugin.dll", "plugin");
  write_file(v1 / "Q472/cfg/a.txt", "a");
  write_file(v1 / "Q472/cfg/b.txt", "b");
  Product p = publish(v1.path(), spec("a", "1", false, false));
  ASSERT_TRUE(install(p));
  // Player files inside folders that version 2 reshapes: cfg becomes a file, and data loses
  // everything the archive had there.
  write_file(folder("a") / "Q472/cfg/mine.txt", "player's");
  write_file(folder("a") / "Q472/data/user.dat", "player's data");

  write_file(v2 / "Q472/game.exe", "2");
  // A plain file at the path where version 1 had the cfg folder. The player's cfg/mine.txt blocks
  // it and must be kept aside.
  write_file(v2 / "Q472/cfg", "now a file");
  p = publish(v2.path(), spec("a", "2", false, false));
  auto r = install(p);
  ASSERT_TRUE(r) << r.error();
  // Expected contents after version 2: cfg/a.txt, cfg/b.txt and old_plugin.dll are gone, user.dat
  // stays where it was, and .launcher-files.json is present for this product without a file list.
  const std::vector<std::string> want = {".launcher-files.json",
                                         ".product.json",
                                         "Q472/cfg",
                                         "Q472/data/user.dat",
                                         "Q472/game.exe",
                                         "player files kept aside/Q472/cfg/mine.txt"};
  auto files = list_files(folder("a"));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, want);
  EXPECT_EQ(read_file(folder("a") / "Q472/cfg"), "now a file");
  EXPECT_EQ(read_file(folder("a") / "player files kept aside/Q472/cfg/mine.txt"), "player's");

  // And back: the file becomes a folder again, the kept file stays where it was kept.
  write_file(v3 / "Q472/game.exe", "3");
  // cfg turns back into a folder. The kept-aside mine.txt must stay aside and not return to cfg.
  write_file(v3 / "Q472/cfg/a.txt", "a3");
  p = publish(v3.path(), spec("a", "3", false, false));
  r = install(p);
  ASSERT_TRUE(r) << r.error();
  files = list_files(folder("a"));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{".launcher-files.json", ".product.json", "Q472/cfg/a.txt",
                                             "Q472/data/user.dat", "Q472/game.exe",
                                             "player files kept aside/Q472/cfg/mine.txt"}));
  EXPECT_EQ(installed_version(folder("a")), "3");
}

TEST_F(Install, ASwapThatFailsLeavesTheOldFolder) {
  testing_support::TempDir v1;
  write_file(v1 / "f.txt", "one");
  Product p = publish(v1.path(), spec("w", "1", false, false));
  ASSERT_TRUE(install(p));
  write_file(folder("w") / "saves/s.dat", "save");
  // The lock stays in scope for the rest of the test, so the folder is still marked while version
  // 2 tries its swap.
  Immutable lock(folder("w"));
  if (!lock.ok()) GTEST_SKIP() << "this file system cannot mark a folder immutable";
  testing_support::TempDir v2;
  write_file(v2 / "f.txt", "two");
  p = publish(v2.path(), spec("w", "2", false, false));
  auto r = install(p);
  ASSERT_FALSE(r);
  // The error starts with the folder's path and ": ", and carries the hint about the game still
  // running.
  EXPECT_EQ(r.error().rfind(folder("w").string() + ": ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(is the game still running?)"), std::string::npos);
  EXPECT_EQ(read_file(folder("w") / "f.txt"), "one");
  EXPECT_EQ(read_file(folder("w") / "saves/s.dat"), "save");
  EXPECT_EQ(installed_version(folder("w")), "1");
  // The failed swap must also clear its staging folder.
  EXPECT_FALSE(fs::exists(root() / "products/w.new"));
}

TEST_F(Install, AnUninstallThatCannotMoveTheFolderRemovesNothing) {
  // Only folders at the top, so that removing in place would empty one of them
  // before it reached an entry it cannot remove.
  write_file(folder("u") / "saves/s.dat", "save");
  write_file(folder("u") / "Q472/game", "game");
  {
    // Scoped to this block: leaving the block unmarks the folder before the second uninstall.
    Immutable lock(folder("u"));
    if (!lock.ok()) GTEST_SKIP() << "this file system cannot mark a folder immutable";
    // The uninstall must fail as a whole. Both files remain, so nothing was removed in place.
    auto r = uninstall_product(folder("u"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(folder("u").string() + ": ", 0), 0u) << r.error();
    EXPECT_EQ(read_file(folder("u") / "saves/s.dat"), "save");
    EXPECT_EQ(read_file(folder("u") / "Q472/game"), "game");
  }
  // With the mark gone, the uninstall removes the folder and leaves no u.gone work path behind.
  ASSERT_TRUE(uninstall_product(folder("u")));
  EXPECT_FALSE(fs::exists(folder("u")));
  EXPECT_FALSE(fs::exists(root() / "products/u.gone"));
}

TEST_F(Install, AJobPutsBackAFolderThatASwapCutShortLeftAside) {
  testing_support::TempDir v1;
  write_file(v1 / "f.txt", "one");
  Product p = publish(v1.path(), spec("c", "1", true, false));
  ASSERT_TRUE(install(p));
  write_file(folder("c") / "saves/s.dat", "save");
  // The process ended between moving the folder aside and moving the new one in.
  fs::rename(folder("c"), root() / "products/c.old");
  testing_support::TempDir v2;
  write_file(v2 / "f.txt", "two");
  p = publish(v2.path(), spec("c", "2", true, false));
  const Flag stop = make_flag();
  // install_or_update reports through progress_ rather than a return value. The job must bring
  // c.old back first, then treat the product as installed.
  install_or_update(client(), p, folder("c"), "", settings(), progress_, stop);
  const Progress done = progress_.copy();
  ASSERT_TRUE(done.done) << done.error.value_or("");
  EXPECT_TRUE(done.lines.empty());  // installed again, so updated by blobs
  EXPECT_EQ(read_file(folder("c") / "f.txt"), "two");
  EXPECT_EQ(read_file(folder("c") / "saves/s.dat"), "save");
  // The folder left aside is consumed by being put back, not left beside the product.
  EXPECT_FALSE(fs::exists(root() / "products/c.old"));
}

TEST_F(Install, AccessCodeOnlyForProductsThatNeedIt) {
  testing_support::TempDir src;
  write_file(src / "f.txt", "f");
  Product open = publish(src.path(), spec("open", "1", false, false));
  clear_requests();
  // Product "open" does not need a code, so the code given is not sent; the host records "-".
  ASSERT_TRUE(install(open, "secret"));
  ASSERT_FALSE(requests().empty());
  EXPECT_EQ(requests().front().code, "-");

  Product needs = publish(src.path(), spec("needs", "1", false, true));
  clear_requests();
  ASSERT_TRUE(install(needs, "secret"));
  EXPECT_EQ(requests().front().code, "secret");
  clear_requests();
  // The product needs a code, but an empty one is sent as none ("-"), and this fixture's host
  // still serves the install.
  ASSERT_TRUE(install(needs, ""));
  EXPECT_EQ(requests().front().code, "-");
}

TEST_F(Install, ProductJobFallsBackToTheWholeArchiveWithOneLine) {
  testing_support::TempDir src;
  write_file(src / "f.txt", "f");
  Product p = publish(src.path(), spec("j", "1", true, false));
  const Flag stop = make_flag();
  // A fresh folder, so the job installs from the archive. The final message is "Installed · "
  // followed by the version.
  install_or_update(client(), p, folder("j"), "", settings(), progress_, stop);
  Progress done = progress_.copy();
  ASSERT_TRUE(done.done) << done.error.value_or("");
  EXPECT_EQ(done.message, "Installed · 1");
  EXPECT_TRUE(done.lines.empty());  // not installed: the file list was not asked for

  // With the list removed from the host, the second job (the product is now installed) falls back
  // to the whole zip and adds exactly one line naming the list's URL and the 404.
  fs::remove(site() / "library/j/files.json");
  SharedProgress again;
  install_or_update(client(), p, folder("j"), "", settings(), again, stop);
  done = again.copy();
  ASSERT_TRUE(done.done) << done.error.value_or("");
  ASSERT_EQ(done.lines.size(), 1u);
  EXPECT_EQ(done.lines[0], url("/library/j/files.json") + ": the host said 404: the whole zip instead");

  Product broken = p;
  // "short" is no full hash, so the job fails before installing. done stays false, the message is
  // empty, and the error text is set.
  broken.hash = "short";
  SharedProgress failed;
  install_or_update(client(), broken, folder("j"), "", settings(), failed, stop);
  done = failed.copy();
  EXPECT_FALSE(done.done);
  EXPECT_EQ(done.message, "");
  EXPECT_EQ(done.error, "The list gives no hash for it: not installed.");
}

// The library screen's job waits on its own thread while another launcher holds the
// product, says so, and then installs it.
TEST_F(Install, TheWindowsJobWaitsForAnotherLauncherOnTheProduct) {
  testing_support::TempDir src;
  write_file(src / "f.txt", "f");
  const Product p = publish(src.path(), spec("w", "1", false, false));
  // The per-product lock file under the install root. Holding it here stands for another launcher
  // working on product w.
  const fs::path lock_file = root() / ".q472/products/w.lock";
  fs::create_directories(lock_file.parent_path());
  auto other = try_lock_file(lock_file);
  // The test needs both the outer result to succeed and the inner value to be present, meaning
  // this test actually holds the lock.
  ASSERT_TRUE(other && other->has_value());

  std::thread job(product_job_thread, client(), p, folder("w"), "", settings(), progress_, make_flag());
  const std::string waiting = "Waiting for the other launcher working on " + folder("w").string() + "…";
  // Polls for up to 1000 × 10 ms, that is 10 s, until the job reports that it is waiting.
  for (int i = 0; i < 1000 && progress_.copy().message != waiting; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(progress_.copy().message, waiting);
  // While the job waits it has downloaded nothing.
  EXPECT_FALSE(fs::exists(root() / "products/w.zip.part"));
  // Releasing the lock lets the job go on. join() then waits for it to finish the install.
  other->reset();
  job.join();
  const Progress done = progress_.copy();
  ASSERT_TRUE(done.done) << done.error.value_or("");
  EXPECT_EQ(read_file(folder("w") / "f.txt"), "f");
}

}  // namespace
}  // namespace library_test
