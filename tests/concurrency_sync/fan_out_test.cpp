// The sync's fan-out and the self-update lock with many threads at once.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/hash.h"
#include "support/site_host.h"
#include "sync/download.h"
#include "sync/self_update.h"
#include "sync/sync.h"

using namespace q472;

namespace {
using namespace testing_support;
using q472_host::Fault;
namespace fs = std::filesystem;

// Only the worker count is set; every other field keeps its default.
DownloadSettings settings(std::uint64_t parallel) {
  DownloadSettings s;
  s.parallel = parallel;
  return s;
}

// Deterministic for a seed: each file is 1 to 3000 bytes, except every tenth (i mod 10 == 0),
// which gets 200000 more; i mod 7 picks one of seven folders, so file 10 is d3/f10 with at least
// 200000 bytes.
std::map<std::string, std::string> random_build(int files, unsigned seed) {
  std::mt19937 rng(seed);
  std::map<std::string, std::string> out;
  for (int i = 0; i < files; ++i) {
    std::string bytes(rng() % 3000 + (i % 10 == 0 ? 200000 : 1), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    out["d" + std::to_string(i % 7) + "/f" + std::to_string(i)] = std::move(bytes);
  }
  return out;
}

TEST(FanOut, ManyWorkersFetchEverythingOnce) {
  SiteHost host;
  q472_publish::GameOptions o;
  o.pack_under = 2000;
  o.pack_size = 20000;
  const auto files = random_build(150, 1);
  Manifest m = host.publish(files, o);
  TempDir install;
  // Damage a few files so that packs and single files mix.
  write_file(install / "d1/f1", "broken");
  HttpAgent agent(8);
  SharedProgress progress;
  run_sync(agent, install.path(), m, host.blobs(), "", settings(8), progress, make_flag());
  const Progress p = progress.copy();
  ASSERT_TRUE(p.done) << p.error.value_or("");
  // Every file and byte is counted, and each file, the damaged d1/f1 included, matches the build.
  EXPECT_EQ(p.files_done, p.files_total);
  EXPECT_EQ(p.bytes_done, p.bytes_total);
  for (const auto& [path, bytes] : files) EXPECT_EQ(read_file(install / path), bytes) << path;
}

TEST(FanOut, FailuresStopTheWorkersAndTheLastTextWins) {
  SiteHost host;
  const auto files = random_build(60, 2);
  q472_publish::GameOptions o;
  o.pack_under = 0;
  Manifest m = host.publish(files, o);
  // Two blobs fail, one with 500 and one with 404.
  host.control().set_fault("/blobs/" + m.files[3].sha256.hex(), Fault::answer(500));
  host.control().set_fault("/blobs/" + m.files[40].sha256.hex(), Fault::answer(404));
  TempDir install;
  HttpAgent agent(6);
  SharedProgress progress;
  run_sync(agent, install.path(), m, host.blobs(), "", settings(6), progress, make_flag());
  const Progress p = progress.copy();
  ASSERT_TRUE(p.error.has_value());
  // Only one error text survives, and either failing file may be the one it names, since the order
  // in which workers reach them is not fixed.
  const bool first = p.error->rfind("Download failed (" + m.files[3].path + ": ", 0) == 0;
  const bool second = p.error->rfind("Download failed (" + m.files[40].path + ": ", 0) == 0;
  EXPECT_TRUE(first || second) << *p.error;
  // A failed sync writes no installed record and leaves no partial file behind for any entry.
  EXPECT_FALSE(fs::exists(install / ".q472" / "installed.json"));
  for (const auto& e : m.files) EXPECT_FALSE(fs::exists(part_path(install / e.path))) << e.path;
}

TEST(FanOut, StopWhileRunningFinishesTakenJobs) {
  Flag stop = make_flag();
  SiteHost host([stop](httplib::Server& s) {
    // Any blob request sets the stop flag, then the site answers it as usual.
    s.set_pre_routing_handler([stop](const httplib::Request& req, httplib::Response&) {
      // Returning Unhandled lets the normal routes serve the request after the flag is set.
      if (req.path.starts_with("/blobs/")) stop->store(true);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  });
  q472_publish::GameOptions o;
  o.pack_under = 0;
  Manifest m = host.publish(random_build(40, 3), o);
  TempDir install;
  HttpAgent agent(4);
  SharedProgress progress;
  run_sync(agent, install.path(), m, host.blobs(), "", settings(4), progress, stop);
  const Progress p = progress.copy();
  EXPECT_EQ(p.error.value_or(""), "stopped");
  // At most one job per worker was taken after the flag went up.
  EXPECT_LE(host.control().total_hits(), 4u);
  // Every blob request the host saw became a finished file, so no taken job was dropped.
  EXPECT_EQ(p.files_done, host.control().total_hits());
  EXPECT_FALSE(fs::exists(install / ".q472" / "installed.json"));
}

TEST(FanOut, SelfUpdatesNeverOverlap) {
  SiteHost host;
  const std::string fresh = "new launcher build";
  write_file(host.site() / "blobs" / hex_digest(fresh), fresh);
  TempDir dir;
  write_file(dir / "L.exe", "old");
  write_file(dir / ".q472" / "launcher", "");
  Entry row;
  row.path = "L.exe";
  row.size = fresh.size();
  // The row names the new build by its size and content digest.
  row.sha256 = Sha256Digest(hex_digest(fresh));
  row.name = "2";
  HttpAgent agent;
  std::vector<tl::expected<bool, std::string>> results(4);
  std::vector<std::thread> threads;
  // Each thread gets a pointer to its own result, so no two threads write the same element.
  for (auto& r : results)
    threads.emplace_back([&, out = &r] {
      *out = update_launcher_at(dir / "L.exe", agent, host.blobs(), "", row, SharedProgress());
    });
  for (auto& t : threads) t.join();
  int replaced = 0;
  for (auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error();
    replaced += *r ? 1 : 0;
  }
  // Exactly one of the four calls replaces the file; the others return false without an error.
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(read_file(dir / "L.exe"), fresh);
}

TEST(FanOut, OneAgentFromManyThreads) {
  SiteHost host;
  std::string big(400000, '\0');
  std::mt19937 rng(4);
  for (char& c : big) c = static_cast<char>(rng());
  write_file(host.site() / "big", big);
  // Each thread works on its own copy of one const agent; 8 threads times 5 fetches of the
  // 400000-byte file must give 40 whole matching bodies under the 1 MiB read bound.
  const HttpAgent agent(8);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, copy = agent] {
      for (int k = 0; k < 5; ++k) {
        HttpRequest req;
        req.url = host.base() + "/big";
        auto r = copy.send(req);
        if (r && r->read_all(1 << 20).value_or("") == big) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
