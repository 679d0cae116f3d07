// Library benchmark: a product of --mb megabytes in --files files, in two variants
// (random content stored, compressible content deflated), installed from its archive
// and then updated by blobs after 5 % of its files changed. Served by the library
// host in-process on 127.0.0.4:443 (run as root). Prints every figure with its ratio.
//
// The archive's unpack and bsdtar are timed in pairs, --repeat times, alternating
// which of the two goes first; the ratio is the median of the pairs' ratios.
//
//   q472-library-bench [--mb=500] [--files=3000] [--repeat=3] [--work=/tmp/q472-library-bench]
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "core/text.h"
#include "products/product_folder.h"
#include "products/product_job.h"
#include "q472-host/library_host.h"
#include "q472-publish/product.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns what follows the first argument that begins with name plus "=": for "--mb=250" and name
// "--mb" it gives "250". A bare "--mb" with no "=" does not match, so the fallback is used.
std::string opt(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
  }
  return fallback;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Fills exactly size bytes, either with raw 64-bit draws from rng or with words picked at random
// from eight. Because rng is shared and keeps advancing, the order of the calls fixes every file's
// content for a given seed.
std::string content(std::mt19937_64& rng, std::size_t size, bool random) {
  std::string s(size, '\0');
  if (random) {
    // Moves in steps of 8 bytes and copies only the bytes still left: for size 10, the second step
    // copies 2 bytes, so nothing is written past the end.
    for (std::size_t i = 0; i < size; i += 8) {
      const auto v = rng();
      std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
  } else {
    static const char* words[] = {"tile ", "sprite ", "chunk ", "voxel ", "mesh ", "light ", "shadow ", "q472 "};
    std::size_t i = 0;
    while (i < size) {
      const char* w = words[rng() % 8];
      // The last word is cut short where the string ends, so the length is always exactly size.
      for (const char* c = w; *c && i < size; ++c) s[i++] = *c;
    }
  }
  return s;
}

// Shared by an install and its watcher thread: over tells the watcher to stop, and unpack_s is
// written by the watcher and read only after join.
struct Phase {
  std::atomic<bool> over{false};
  double unpack_s = 0;
};

// Times the unpack of an install: from the "Unpacking…" message to the removal of
// the downloaded archive, which follows the unpack at once (the file list request,
// the carried files and the swap come after it and are not counted).
void watch_unpack(SharedProgress progress, fs::path archive_part, Phase& phase) {
  Clock::time_point start{};
  bool in_unpack = false;
  // Polls every 200 microseconds until the install returns, so the measured unpack is only as fine
  // as that step.
  while (!phase.over.load()) {
    if (!in_unpack && progress.copy().message == "Unpacking…") {
      in_unpack = true;
      start = Clock::now();
    } else if (in_unpack) {
      std::error_code ec;
      // The unpack counts as ended at the first poll that finds the part file gone or the message
      // changed.
      if (!fs::exists(archive_part, ec) || progress.copy().message != "Unpacking…") {
        phase.unpack_s = seconds_since(start);
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // If the install returned while the unpack was still open, the time up to now is kept; if the
  // unpack was never seen, unpack_s stays 0.
  if (in_unpack) phase.unpack_s = seconds_since(start);
}

// Takes the vector by value, so sorting does not reorder the caller's copy. For an even count it
// returns the upper of the two middle values: {1,2,3,4} gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// On Linux ru_maxrss is in kibibytes, so dividing by 1024 gives whole MiB, rounded down.
long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mb = std::stoull(opt(argc, argv, "--mb", "500"));
  const int files = std::stoi(opt(argc, argv, "--files", "3000"));
  // A repeat of 0 or less still runs one round, so the min_element calls below always have an
  // element.
  const int repeat = std::max(1, std::stoi(opt(argc, argv, "--repeat", "3")));
  const fs::path work = opt(argc, argv, "--work", "/tmp/q472-library-bench");
  const std::string host = "127.0.0.4";
  std::error_code ec;
  // Starts from an empty work folder, so files left by an earlier run cannot enter the archives or
  // the byte counts.
  fs::remove_all(work, ec);
  fs::create_directories(work);

  testing_support::trust_test_ca();
  testing_support::HttpsServer server;
  std::mutex log_mutex;
  std::uint64_t blob_bytes = 0;
  std::uint64_t blob_requests = 0;
  // Counts each request under /blobs/ and adds the size of the file it names before routing.
  // Returning Unhandled lets the library host answer the request as usual.
  server.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
    if (req.path.rfind("/blobs/", 0) == 0) {
      std::lock_guard lock(log_mutex);
      ++blob_requests;
      blob_bytes += fs::file_size(work / "site" / req.path.substr(1), ec);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  q472_host::mount_library_host(server.server(), {work / "site", ""});
  server.start(host, 443);

  for (const bool random : {true, false}) {
    const std::string variant = random ? "random (stored)" : "compressible (deflated)";
    const std::string id = random ? "random" : "compressible";
    // Fixed seeds make each variant's content the same from run to run.
    std::mt19937_64 rng(random ? 1 : 2);
    const fs::path v1 = work / (id + "-v1");
    // Bytes per file, truncated: the default 500 MB over 3000 files gives 166666 bytes each, so
    // the total falls slightly short of mb megabytes.
    const std::size_t each = mb * 1000000 / files;
    for (int i = 0; i < files; ++i) {
      // Spreads the files over 50 subfolders: file 123 goes to data/23/f00123.bin.
      testing_support::write_file(v1 / fmt::format("data/{:02}/f{:05}.bin", i % 50, i), content(rng, each, random));
    }
    q472_publish::ProductSpec spec;
    spec.id = id;
    spec.name = id;
    spec.version = "1";
    spec.base_url = "https://" + host;
    spec.store = random;
    auto row1 = q472_publish::publish_product(v1, work / "site", spec);
    if (!row1) {
      fmt::print("publish failed: {}\n", row1.error());
      return 1;
    }
    // Wraps the published row in a one-row list so that it is read as the launcher reads rows;
    // value() and at(0) throw if the row is refused.
    const Product p1 = parse_products(R"({"products":[)" + row1->dump() + "]}").value().products.at(0);
    const fs::path archive = work / "site/library" / id / "1.zip";

    LibrarySettings settings{host, "", 8};
    HttpAgent client(8);
    const fs::path folder = work / "root/products" / id;
    const fs::path tar_dir = work / (id + "-bsdtar");
    // Each run first removes the product folder, so every run is a fresh install from the archive
    // rather than an update.
    auto install_once = [&](double& install_s, double& unpack_s) {
      fs::remove_all(folder, ec);
      SharedProgress progress;
      Phase phase;
      // The watcher looks for the downloaded archive's .part file beside the product folder; its
      // removal marks the end of the unpack.
      std::thread watcher(watch_unpack, progress, folder.parent_path() / (id + ".zip.part"), std::ref(phase));
      const auto t = Clock::now();
      install_or_update(client, p1, folder, "", settings, progress, make_flag());
      install_s = seconds_since(t);
      // over is set only after install_or_update has returned, so the watcher cannot stop before
      // the install is over.
      phase.over = true;
      watcher.join();
      unpack_s = phase.unpack_s;
      if (!progress.copy().done) {
        fmt::print("install failed: {}\n", progress.copy().error.value_or("?"));
        return false;
      }
      return true;
    };
    auto bsdtar_once = [&](double& tar_s) {
      fs::remove_all(tar_dir, ec);
      fs::create_directories(tar_dir);
      const auto t = Clock::now();
      // Times the whole external bsdtar process on the same archive. The scratch folder is removed
      // after the timing, so it is not counted.
      const int rc = std::system(fmt::format("bsdtar -xf '{}' -C '{}'", archive.string(), tar_dir.string()).c_str());
      tar_s = seconds_since(t);
      fs::remove_all(tar_dir, ec);
      return rc == 0;
    };
    std::vector<double> installs, unpacks, tars, pair_ratios;
    bool tar_ok = true;
    for (int r = 0; r < repeat; ++r) {
      double install_s = 0, unpack_s = 0, tar_s = 0;
      // Odd rounds run bsdtar before the install and even rounds after it: with repeat 3, the
      // install goes first in rounds 0 and 2 and bsdtar goes first in round 1.
      if (r % 2 == 1) tar_ok = bsdtar_once(tar_s) && tar_ok;
      if (!install_once(install_s, unpack_s)) return 1;
      if (r % 2 == 0) tar_ok = bsdtar_once(tar_s) && tar_ok;
      installs.push_back(install_s);
      unpacks.push_back(unpack_s);
      tars.push_back(tar_s);
      // A bsdtar time of zero gives a pair ratio of 0 instead of dividing by zero.
      pair_ratios.push_back(tar_s > 0 ? unpack_s / tar_s : 0.0);
    }
    // The fastest install is the reference for the update ratio printed below.
    const double install_s = *std::min_element(installs.begin(), installs.end());

    // Version 2: 5 % of the files get new content.
    const fs::path v2 = work / (id + "-v2");
    fs::copy(v1, v2, fs::copy_options::recursive);
    std::uint64_t changed_bytes = 0;
    // Rewrites every twentieth file (i = 0, 20, 40, …), which is 150 of the default 3000. rng
    // continues from where version 1 stopped, so the new content differs.
    for (int i = 0; i < files; i += 20) {
      const std::string c = content(rng, each, random);
      testing_support::write_file(v2 / fmt::format("data/{:02}/f{:05}.bin", i % 50, i), c);
      changed_bytes += c.size();
    }
    spec.version = "2";
    auto row2 = q472_publish::publish_product(v2, work / "site", spec);
    const Product p2 = parse_products(R"({"products":[)" + row2->dump() + "]}").value().products.at(0);
    {
      // Resets the counters so they count only the update's blob fetches; the lock keeps the reset
      // from interleaving with the server's handler.
      std::lock_guard lock(log_mutex);
      blob_bytes = 0;
      blob_requests = 0;
    }
    SharedProgress update;
    const auto t = Clock::now();
    // Updates the folder left by the last install to version 2.
    install_or_update(client, p2, folder, "", settings, update, make_flag());
    const double update_s = seconds_since(t);
    if (!update.copy().done) {
      fmt::print("update failed: {}\n", update.copy().error.value_or("?"));
      return 1;
    }

    fmt::print("== {}: {} files, {:.0f} MB, archive {:.0f} MB\n", variant, files, mb * 1.0,
               fs::file_size(archive) / 1e6);
    fmt::print("  fresh archive install      {:8.2f} s (min of {})\n", install_s, repeat);
    fmt::print("  unpack (library)           {:8.2f} s min, {:.2f} s median\n",
               *std::min_element(unpacks.begin(), unpacks.end()), median(unpacks));
    fmt::print("  bsdtar -xf                 {:8.2f} s min, {:.2f} s median{}\n",
               *std::min_element(tars.begin(), tars.end()), median(tars), tar_ok ? "" : " (bsdtar failed)");
    fmt::print("  unpack / bsdtar            {:8.2f}   (median of {} alternated pairs; target <= {})\n",
               median(pair_ratios), repeat, random ? "1.2" : "1.35");
    fmt::print("  update by blobs (5 %)      {:8.2f} s\n", update_s);
    fmt::print("  update / fresh install     {:8.2f}\n", update_s / install_s);
    fmt::print("  blob bytes fetched         {:8} in {} request(s)\n", blob_bytes, blob_requests);
    // A fetched / changed ratio of 1 means the fetched bytes equal the changed bytes; more means
    // unchanged content was fetched too.
    fmt::print("  changed bytes              {:8}   (fetched / changed = {:.3f}, target 1)\n", changed_bytes,
               changed_bytes ? double(blob_bytes) / double(changed_bytes) : 0.0);
    // Frees the disk before the next variant; the published site under work stays.
    fs::remove_all(v1, ec);
    fs::remove_all(v2, ec);
    fs::remove_all(folder, ec);
  }
  // The peak is measured once for the whole process, so it is the larger of the two variants'
  // peaks, not each one's.
  fmt::print("peak resident memory (job, host and generator together): {} MB\n", peak_rss_mb());
  return 0;
}
