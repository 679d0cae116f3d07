// The file host's path rule and the publisher, through the real tools.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "support/site_host.h"
#include "sync/signed_manifest.h"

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
  for (const Pack& p : m.packs) EXPECT_EQ(hex_digest(read_file(host.site() / "blobs" / p.sha256.hex())), p.sha256);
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

}  // namespace
