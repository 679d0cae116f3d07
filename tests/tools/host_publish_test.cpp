// The file host's path rule and the publisher, through the real tools.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <set>

#include "config/config.h"
#include "q472-publish/product.h"
#include "core/hash.h"
#include "support/site_host.h"
#include "sync/signed_manifest.h"
#include "sync/sync.h"

using namespace q472;

namespace {
using namespace testing_support;
namespace fs = std::filesystem;

TEST(FileHost, NoRequestLeavesTheSite) {
  for (const char* bad : {"/", "//x", "/../x", "/a/../../x", "/./x", "/a\\..\\x", "/C:x", "/a//b", "x"})
    EXPECT_FALSE(q472_host::site_relative_path(bad).has_value()) << bad;
  EXPECT_EQ(q472_host::site_relative_path("/blobs/ab").value(), fs::path("blobs/ab"));

  TempDir outside;
  SiteHost host;
  write_file(host.site() / "ok.txt", "in");
  write_file(host.site().parent_path() / "secret.txt", "out");
  fs::create_directory_symlink(host.site().parent_path(), host.site() / "link");
  HttpAgent agent;
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/%2E%2E%2Fsecret.txt",
                           "/link/secret.txt", "/blobs", "/ok.txt%00"}) {
    HttpRequest req;
    req.url = host.base() + path;
    req.fail_on_error_status = false;
    auto r = agent.send(req);
    if (!r) continue;  // refused by the client or the server before an answer: fine too
    EXPECT_NE(r->status(), 200) << path;
    EXPECT_EQ(r->read_all(1000).value_or("").find("out"), std::string::npos) << path;
  }
  HttpRequest ok;
  ok.url = host.base() + "/ok.txt";
  EXPECT_EQ(agent.send(ok).value().read_all(100).value(), "in");
}

TEST(FileHost, AGzippedDocumentIsNeverOlderThanItsFile) {
  // The host keeps each text document's compressed form: a new version of the file,
  // even of the same length, is what the next client gets.
  SiteHost host;
  const fs::path doc = host.site() / "manifest-windows.signed";
  HttpAgent agent;
  auto fetch = [&] {
    HttpRequest req;
    req.url = host.base() + "/manifest-windows.signed";
    auto r = agent.send(req);
    EXPECT_EQ(r.value().header("Content-Encoding").value_or(""), "gzip");
    return r.value().read_all(1 << 20).value();
  };
  write_file(doc, std::string(50000, 'a'));
  EXPECT_EQ(fetch(), std::string(50000, 'a'));
  EXPECT_EQ(fetch(), std::string(50000, 'a'));
  const auto first = fs::last_write_time(doc);
  write_file(doc, std::string(50000, 'b'));
  fs::last_write_time(doc, first + std::chrono::seconds(1));
  EXPECT_EQ(fetch(), std::string(50000, 'b'));
  write_file(doc, "short");
  EXPECT_EQ(fetch(), "short");
}

TEST(Publish, BlobsPacksAndASignedList) {
  SiteHost host;
  q472_publish::GameOptions o;
  o.pack_under = 100;
  o.pack_size = 25;
  o.name = "b9";
  o.build = 9;
  TempDir extra;
  write_file(extra / "L.exe", "launcher bytes");
  o.launcher = extra / "L.exe";
  o.launcher_version = "0.9.0";
  // Small files (under 100 bytes) go into packs of about 25 bytes; the big one alone.
  Manifest m = host.publish({{"s1", std::string(10, 'a')}, {"s2", std::string(10, 'b')}, {"s3", std::string(10, 'c')},
                             {"dir/s4", std::string(10, 'd')}, {"big", std::string(500, 'z')}},
                            o);
  ASSERT_EQ(m.files.size(), 5u);
  EXPECT_EQ(m.files[0].path, "big");
  EXPECT_EQ(m.files[1].path, "dir/s4");
  EXPECT_FALSE(m.files[0].pack.has_value());
  ASSERT_EQ(m.packs.size(), 2u);  // 3 x 10 bytes reach 25, then the last one alone
  for (const Entry& e : m.files) {
    EXPECT_EQ(read_file(host.site() / "blobs" / e.sha256.hex()), read_file(host.build() / e.path));
    if (!e.pack) continue;
    const std::string pack = read_file(host.site() / "blobs" / m.packs[*e.pack].sha256.hex());
    EXPECT_EQ(pack.substr(e.at, e.size), read_file(host.build() / e.path));
  }
  for (const Pack& p : m.packs)
    EXPECT_EQ(hex_digest(read_file(host.site() / "blobs" / p.sha256.hex())), p.sha256.hex());
  ASSERT_TRUE(m.launcher.has_value());
  EXPECT_EQ(m.launcher->name, "0.9.0");
  EXPECT_EQ(read_file(host.site() / "blobs" / m.launcher->sha256.hex()), "launcher bytes");

  // The signed list is exactly signature, line feed, the list; the test key verifies it.
  const std::string list = read_file(host.site() / "manifest-windows.signed");
  ASSERT_GT(list.size(), 129u);
  EXPECT_EQ(list[128], '\n');
  EXPECT_EQ(list.substr(129), write_manifest_json(m));
  HttpAgent agent;
  auto fetched = fetch_signed_manifest(agent, host.base() + "/manifest-windows.signed", "");
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(*fetched, m);
  EXPECT_NE(read_file(host.site() / "news.json").find("entries"), std::string::npos);
}

// 200 small files of distinct bytes, about ten to a pack.
std::map<std::string, std::string> small_build() {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 200; ++i)
    files[fmt::format("d{}/f{:03}", i % 3, i)] = fmt::format("{:03}", i) + std::string(100 + (i * 37) % 200, 'a' + i % 26);
  return files;
}

q472_publish::GameOptions small_packs(std::int64_t build) {
  q472_publish::GameOptions o;
  o.pack_under = 1000;
  o.pack_size = 2000;
  o.build = build;
  o.name = "b" + std::to_string(build);
  return o;
}

// Each small entry's bytes stand at its offset in its pack blob on the site.
void expect_packs_hold(const fs::path& site, const Manifest& m, const std::map<std::string, std::string>& files) {
  for (const Entry& e : m.files) {
    ASSERT_TRUE(e.pack.has_value()) << e.path;
    ASSERT_LT(*e.pack, m.packs.size());
    const std::string pack = read_file(site / "blobs" / m.packs[*e.pack].sha256.hex());
    EXPECT_EQ(pack.size(), m.packs[*e.pack].size);
    EXPECT_EQ(pack.substr(e.at, e.size), files.at(e.path)) << e.path;
  }
}

TEST(Publish, ASecondBuildKeepsEveryPackItsChangesDoNotTouch) {
  SiteHost host;
  auto files = small_build();
  files["e/copy"] = files.at("d1/f097");  // the same bytes at two paths
  const Manifest first = host.publish(files, small_packs(1));
  ASSERT_GE(first.packs.size(), 15u);

  // 5 % of the files change, spread over the build; a file of an untouched pack moves.
  std::set<std::string> changed;
  for (int i = 7; i < 200; i += 20) changed.insert(fmt::format("d{}/f{:03}", i % 3, i));
  std::map<std::size_t, bool> touched;  // first build's pack -> holds a changed file
  for (const Entry& e : first.files) touched[*e.pack] = touched[*e.pack] || changed.count(e.path) > 0;
  std::string moved_from;
  for (const Entry& e : first.files)
    if (!touched[*e.pack] && moved_from.empty()) moved_from = e.path;
  ASSERT_FALSE(moved_from.empty());
  const Entry before_move = *std::find_if(first.files.begin(), first.files.end(),
                                          [&](const Entry& e) { return e.path == moved_from; });
  files["moved/here"] = files.at(moved_from);
  files.erase(moved_from);
  std::uint64_t changed_bytes = 0;
  for (const auto& path : changed) {
    files[path] = "new " + path + std::string(150, '!');
    changed_bytes += files[path].size();
  }

  // A player on the first build.
  HttpAgent agent{4};
  TempDir install;
  SharedProgress progress;
  run_sync(agent, install.path(), first, host.blobs(), "", download_settings(load_config()), progress, make_flag());
  ASSERT_TRUE(progress.copy().done);

  const Manifest second = host.publish(files, small_packs(2));
  expect_packs_hold(host.site(), second, files);
  for (std::size_t j = 0; j < first.packs.size(); ++j) {
    const bool kept = std::find(second.packs.begin(), second.packs.end(), first.packs[j]) != second.packs.end();
    EXPECT_EQ(kept, !touched[j]) << "pack " << j;
  }
  // A file that stays in a kept pack keeps its place there.
  std::size_t stayed = 0;
  for (const Entry& e : second.files) {
    const auto was = std::find_if(first.files.begin(), first.files.end(), [&](const Entry& f) { return f.path == e.path; });
    if (was == first.files.end() || was->sha256 != e.sha256 || touched[*was->pack]) continue;
    EXPECT_EQ(second.packs[*e.pack], first.packs[*was->pack]) << e.path;
    EXPECT_EQ(e.at, was->at) << e.path;
    stayed += e.path == "e/copy" || e.path == "d1/f097";
  }
  EXPECT_EQ(stayed, 2u);
  const Entry& moved = *std::find_if(second.files.begin(), second.files.end(),
                                     [](const Entry& e) { return e.path == "moved/here"; });
  EXPECT_EQ(second.packs[*moved.pack], first.packs[*before_move.pack]);
  EXPECT_EQ(moved.at, before_move.at);
  // The new bytes lie in packs of their own, apart from files the player has.
  for (const Entry& e : second.files) {
    for (const Entry& other : second.files)
      if (other.pack == e.pack) {
        EXPECT_EQ(changed.count(e.path), changed.count(other.path)) << e.path;
      }
  }

  // With the launcher's own rule the update fetches the changed bytes and the moved
  // file, nothing more.
  SharedProgress update;
  run_sync(agent, install.path(), second, host.blobs(), "", download_settings(load_config()), update, make_flag());
  const Progress p = update.copy();
  ASSERT_TRUE(p.done) << p.error.value_or("");
  EXPECT_EQ(p.bytes_total, changed_bytes + moved.size);
  for (const auto& [path, bytes] : files) EXPECT_EQ(read_file(install / path), bytes) << path;
}

// A pack is kept only from a list this key signed and only while its blob is whole.
TEST(Publish, PacksAreKeptOnlyFromAListAndABlobThatHold) {
  struct Case {
    const char* what;
    bool other_key;
    bool damage;
  };
  for (const Case c : {Case{"another key signed the list", true, false}, Case{"a damaged pack blob", false, true}}) {
    SCOPED_TRACE(c.what);
    SiteHost host;
    auto files = small_build();
    const Manifest first = host.publish(files, small_packs(1));
    if (c.other_key) {
      TempDir keys;
      ASSERT_TRUE(q472_publish::make_key_pair(keys / "other.pem"));
      auto o = small_packs(1);
      o.build_dir = host.build();
      o.site_dir = host.site();
      o.key_pem = keys / "other.pem";
      ASSERT_TRUE(q472_publish::publish_game(o));
    }
    // The changed file lies in the first pack; the damage is done to the last.
    if (c.damage) write_file(host.site() / "blobs" / first.packs.back().sha256.hex(), "not the pack");
    files["d0/f000"] = "changed";
    const Manifest second = host.publish(files, small_packs(2));
    expect_packs_hold(host.site(), second, files);
    std::size_t kept = 0;
    for (const Pack& p : first.packs) kept += std::count(second.packs.begin(), second.packs.end(), p);
    EXPECT_EQ(kept, c.other_key ? 0u : first.packs.size() - 2);
  }
}

TEST(PublishTool, KeygenAndGameFromTheCommandLine) {
  TempDir dir;
  const fs::path tool = fs::path(Q472_BIN_DIR) / "q472-publish";
  auto keygen = run_program(tool, {"q472-publish", "keygen", "--out=" + (dir / "k.pem").string()});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  ASSERT_EQ(keygen.out.size(), 65u);
  EXPECT_EQ(keygen.out.substr(0, 64), q472_publish::public_key_hex(dir / "k.pem").value());

  write_file(dir / "build" / "Q472.exe", "game");
  auto game = run_program(tool, {"q472-publish", "game", "--build=" + (dir / "build").string(),
                                 "--key=" + (dir / "k.pem").string(), "--site=" + (dir / "site").string(),
                                 "--number=3", "--name=three"});
  ASSERT_EQ(game.exit_code, 0) << game.err;
  EXPECT_TRUE(fs::exists(dir / "site" / "manifest-windows.signed"));
  EXPECT_EQ(read_file(dir / "site" / "blobs" / hex_digest("game")), "game");

  EXPECT_EQ(run_program(tool, {"q472-publish"}).exit_code, 2);
  EXPECT_EQ(run_program(tool, {"q472-publish", "game"}).exit_code, 2);
}

// The number a team types is read strictly, and a site's players are never handed a
// build older than the one they have.
TEST(PublishTool, BuildNumbersAreReadStrictlyAndNeverGoBack) {
  TempDir dir;
  const fs::path tool = fs::path(Q472_BIN_DIR) / "q472-publish";
  write_file(dir / "build" / "Q472.exe", "game 5");
  const auto publish = [&](const fs::path& site, std::optional<std::string> number) {
    std::vector<std::string> args{"q472-publish", "game", "--build=" + (dir / "build").string(),
                                  "--key=" + test_key_pem().string(), "--site=" + site.string()};
    if (number) args.push_back("--number=" + *number);
    return run_program(tool, args);
  };
  const auto served_build = [](const fs::path& site) {
    const std::string list = read_file(site / "manifest-windows.signed");
    return read_manifest_json(std::string_view(list).substr(129)).value().build;
  };

  // Not a number that fits: refused before anything is written.
  for (const char* bad : {"", "abc", "1.5", "v5", "5v", "-1", "0", "+5", " 5", "0x10", "1e3", "9223372036854775808",
                          "99999999999999999999"}) {
    SCOPED_TRACE(std::string("--number=") + bad);
    const fs::path site = dir / "empty-site";
    const RunResult r = publish(site, bad);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.err.find("--number= takes a whole number from 1 to 9223372036854775807"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(site / "manifest-windows.signed"));
  }
  {
    const RunResult top = publish(dir / "top-site", "9223372036854775807");
    ASSERT_EQ(top.exit_code, 0) << top.err;
    EXPECT_EQ(served_build(dir / "top-site"), INT64_MAX);
    // A new site without a number starts at 1.
    ASSERT_EQ(publish(dir / "new-site", std::nullopt).exit_code, 0);
    EXPECT_EQ(served_build(dir / "new-site"), 1);
  }

  const fs::path site = dir / "site";
  ASSERT_EQ(publish(site, "5").exit_code, 0);
  struct Case {
    const char* what;
    std::optional<std::string> number;
    bool change_files;
    int exit_code;
    const char* says;  // in standard error; "" = nothing
    std::int64_t served;
  };
  const std::string roll_back = "To roll back on purpose, publish the older build's files under a higher number (--number=6).";
  const Case cases[] = {
      {"a forgotten number", std::nullopt, false, 1, "the site serves build 5: give the new build's --number= (above 5)", 5},
      {"an older number", "4", false, 1, "build 4 is older than build 5, which the site serves", 5},
      {"the same number, other files", "5", true, 1, "the site serves build 5 with other files", 5},
      {"the same number, the same files", "5", false, 0, "", 5},
      {"a higher number", "7", true, 0, "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "build" / "Q472.exe", c.change_files ? std::string("game ") + c.what : "game 5");
    const RunResult r = publish(site, c.number);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (*c.says) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    if (c.exit_code == 1 && c.number != "5") {
      EXPECT_NE(r.err.find(roll_back), std::string::npos) << r.err;
    }
    EXPECT_EQ(served_build(site), c.served);
  }
}

// The site holds its own copies, readable by the web server: an edit of the build folder
// after publishing changes nothing that is served, and an owner-only build file is still
// served.
TEST(Publish, BlobsPacksAndArchivesAreTheSitesOwnReadableCopies) {
  TempDir dir;
  const fs::path build = dir / "build", site = dir / "site";
  write_file(build / "big.bin", std::string(5000, 'b'));
  write_file(build / "small.txt", "small");
  write_file(build / "secret.pak", "owner only");
  fs::permissions(build / "secret.pak", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  q472_publish::GameOptions o;
  o.build_dir = build;
  o.site_dir = site;
  o.key_pem = test_key_pem();
  o.pack_under = 1000;
  // Whatever the publisher's own umask.
  const mode_t old_mask = ::umask(077);
  auto m = q472_publish::publish_game(o);
  q472_publish::ProductSpec spec;
  spec.id = "p";
  spec.version = "1";
  spec.base_url = "https://lib.example";
  auto row = q472_publish::publish_product(build, site, spec);
  spec.id = "locked";
  spec.needs_code = true;
  auto locked = q472_publish::publish_product(build, site, spec);
  ::umask(old_mask);
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(locked) << locked.error();

  // Every file of the site: 0644, no second name, nothing left under a temporary name.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(site)) {
    if (!e.is_regular_file() || e.path().filename() == ".needs_code") continue;
    SCOPED_TRACE(e.path().string());
    ++files;
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos);
  }
  EXPECT_GE(files, 12u);  // 3 blobs, a pack, list, news, 2 archives, 2 file lists, locked blobs, product list

  // The team edits its build folder in place (same inode) after publishing.
  const std::string secret_sha = hex_digest("owner only");
  fs::permissions(build / "secret.pak", fs::perms::owner_all, fs::perm_options::replace);
  { std::ofstream(build / "secret.pak", std::ios::binary | std::ios::in | std::ios::out) << "EDITED"; }
  { std::ofstream(build / "big.bin", std::ios::binary | std::ios::in | std::ios::out) << "EDITED"; }
  EXPECT_EQ(read_file(site / "blobs" / secret_sha), "owner only");
  EXPECT_EQ(read_file(site / "blobs" / hex_digest(std::string(5000, 'b'))), std::string(5000, 'b'));
  EXPECT_EQ(read_file(site / "library/locked/blobs" / secret_sha), "owner only");
}

// Entries that deflate gains nothing on are stored; the others deflated.
TEST(Publish, ProductArchivesStoreWhatDoesNotCompress) {
  TempDir dir;
  std::string noise(300000, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  write_file(dir / "from/textures.pak", noise);
  write_file(dir / "from/small-noise.bin", noise.substr(0, 300));
  write_file(dir / "from/readme.txt", std::string(200000, 'r'));
  // Dense at the start, text after: judged over the whole file, not its first block.
  write_file(dir / "from/mixed.pak", noise.substr(0, 70000) + std::string(600000, 'm'));
  write_file(dir / "from/empty.txt", "");
  q472_publish::ProductSpec spec;
  spec.id = "p";
  spec.version = "1";
  spec.base_url = "https://lib.example";
  spec.with_files = false;
  auto row = q472_publish::publish_product(dir / "from", dir / "site", spec);
  ASSERT_TRUE(row) << row.error();
  int error = 0;
  zip_t* za = zip_open((dir / "site/library/p/1.zip").c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(za, nullptr);
  std::map<std::string, int> method;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
    method[st.name] = st.comp_method;
  }
  zip_close(za);
  EXPECT_EQ(method["textures.pak"], ZIP_CM_STORE);
  EXPECT_EQ(method["small-noise.bin"], ZIP_CM_STORE);
  EXPECT_EQ(method["empty.txt"], ZIP_CM_STORE);
  EXPECT_EQ(method["readme.txt"], ZIP_CM_DEFLATE);
  EXPECT_EQ(method["mixed.pak"], ZIP_CM_DEFLATE);
}

}  // namespace
