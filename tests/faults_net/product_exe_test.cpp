// A product row's exe names the program inside the product folder; one that leads
// out of it is refused before anything is made runnable or started.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "products/product_folder.h"
#include "support/test_support.h"

using namespace q472;

namespace faults_net {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

bool is_runnable(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

bool appears(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

TEST(ProductExe, AProgramOutsideTheFolderIsNeitherMadeRunnableNorStarted) {
  testing_support::TempDir dir;
  const fs::path folder = dir / "products" / "p";
  const LauncherConfig config = LauncherConfig::parse(R"({"play_fullscreen":0})");
  // Each script leaves a file named after itself beside the folder when it runs.
  const std::string script = "#!/bin/sh\ntouch \"$0.ran\"\n";
  write_file(folder / "bin" / "game.sh", script);
  write_file(dir / "outside" / "evil.sh", script);
  const fs::path evil = dir / "outside" / "evil.sh";

  for (const std::string& exe : {std::string("../../outside/evil.sh"), std::string("bin/../../../outside/evil.sh"),
                                evil.string(), std::string("C:/outside/evil.sh"), std::string("C:evil.sh"),
                                std::string("..\\..\\outside\\evil.sh"), std::string("\\outside\\evil.sh")}) {
    auto r = play_product(folder, exe, config, {});
    ASSERT_FALSE(r.has_value()) << exe;
    EXPECT_EQ(r.error(), exe + ": not inside the product folder, refused");
    EXPECT_FALSE(is_runnable(evil)) << exe;
  }

  // A program inside the folder is made runnable and started, "." parts and all.
  auto ok = play_product(folder, "./bin/game.sh", config, {});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(appears(folder / "bin" / "game.sh.ran"));
  EXPECT_TRUE(is_runnable(folder / "bin" / "game.sh"));
  EXPECT_FALSE(fs::exists(dir / "outside" / "evil.sh.ran"));
}

}  // namespace
}  // namespace faults_net
