// A product's install (its archive) and update (its blobs), each run through strace:
// every file the job put in the new folder, and every folder of it, is flushed before
// the record of the launcher's files takes its name there, and nothing flushes the
// whole file system; an archive's files are flushed once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <vector>

#include "core/text.h"
#include "q472-host/library_host.h"
#include "q472-publish/product.h"
#include "support/strace_calls.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kHost = "127.0.0.2";

std::optional<fs::path> strace_path() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace"})
    if (fs::exists(p)) return fs::path(p);
  return std::nullopt;
}

// When each path's flushes ended well, and when the first rename onto `record` did,
// in the order of a trace's lines (a call cut in two by another thread ends where it
// resumes).
struct Trace {
  std::map<std::string, std::vector<long>> flushed;
  long recorded = -1;
  bool whole = false;

  Trace(const std::string& text, const std::string& record) {
    long n = 0;
    static const std::regex flush(R"re((?:fsync|fdatasync)\(\d+<([^>]*)>)re");
    static const std::regex quoted(R"re("([^"]*)")re");
    for (const std::string& line : testing_support::strace_calls(text)) {
      ++n;
      if (line.find(" = 0") == std::string::npos) continue;
      if (line.find("syncfs(") != std::string::npos) whole = true;
      std::smatch m;
      if (std::regex_search(line, m, flush)) {
        flushed[m[1]].push_back(n);
      } else if (line.find("rename") != std::string::npos && recorded < 0) {
        std::string last;
        for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it) last = (*it)[1];
        if (last == record) recorded = n;
      }
    }
  }
  bool flushed_before_record(const std::string& path) const {
    const auto it = flushed.find(path);
    return it != flushed.end() && std::any_of(it->second.begin(), it->second.end(), [&](long at) { return at < recorded; });
  }
};

TEST(ProductFlush, EveryFileAndFolderOfTheNewFolderIsFlushedBeforeItsRecord) {
  const auto strace = strace_path();
  if (!strace) GTEST_SKIP() << "needs strace";
  testing_support::trust_test_ca();
  TempDir temp;
  const fs::path site = temp.path() / "site", root = temp.path() / "root";
  testing_support::HttpsServer server;
  q472_host::mount_library_host(server.server(), {site, "k 1"});
  server.start(kHost, 443);

  auto publish = [&](const fs::path& from, const std::string& version) {
    q472_publish::ProductSpec spec;
    spec.id = "demo";
    spec.name = "Demo";
    spec.version = version;
    spec.exe = "bin/game.sh";
    spec.base_url = std::string("https://") + kHost;
    ASSERT_TRUE(q472_publish::publish_product(from, site, spec));
  };
  auto run_traced = [&](const fs::path& trace) {
    const std::string home = (temp.path() / "home").string();
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The kernel's batched requests (io_uring) are refused, so that every flush is a
    // call the trace shows; the batched form is checked on its own (FlushList tests).
    std::vector<std::string> args{strace->string(), "-f", "-qq", "-y", "-s", "4096", "-o", trace.string(),
                                  "-e", "trace=syncfs,fsync,fdatasync,rename,renameat,renameat2,io_uring_setup",
                                  "-e", "inject=io_uring_setup:error=ENOSYS", "--",
                                  testing_support::launcher_variant("test").string(), "--dir=" + root.string(),
                                  "--library-auto=demo", "--no-play"};
    // LeakSanitizer cannot work under ptrace.
    return testing_support::run_program(
        *strace, args,
        {{"CURL_CA_BUNDLE", testing_support::tls_files().ca.string()},
         {"HOME", home},
         {"LOCALAPPDATA", home},
         {"APPDATA", home},
         {"USERPROFILE", home},
         {"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}});
  };

  TempDir v1, v2;
  const std::vector<std::string> files = {"bin/game.sh", "data/a.pak", "data/deep/b.pak", "c.txt"};
  for (const auto& f : files) {
    write_file(v1.path() / f, "one " + f);
    write_file(v2.path() / f, f == "c.txt" ? "one " + f : "two " + f);  // one file kept, the rest by blobs
  }
  const fs::path staging = root / "products" / "demo.new";
  const std::string record = (staging / ".launcher-files.json").string();
  const struct {
    const char* job;
    const fs::path* from;
    const char* version;
  } jobs[] = {{"install by archive", &v1.path(), "1.0"}, {"update by blobs", &v2.path(), "2.0"}};
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.job);
    publish(*job.from, job.version);
    const fs::path trace = temp.path() / (std::string(job.version) + ".txt");
    auto r = run_traced(trace);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(read_file(root / "products" / "demo" / "data/a.pak"), read_file(*job.from / "data/a.pak"));

    const Trace t(read_file(trace), record);
    ASSERT_GE(t.recorded, 0) << "the record never took its name in the new folder";
    EXPECT_FALSE(t.whole) << "a flush of the whole file system";
    for (const auto& f : files) EXPECT_TRUE(t.flushed_before_record((staging / f).string())) << f;
    // The archive's files are flushed as they are unpacked, and not once more at the end.
    if (job.from == &v1.path()) {
      for (const auto& f : files) {
        const auto it = t.flushed.find((staging / f).string());
        EXPECT_EQ(it == t.flushed.end() ? 0 : it->second.size(), 1u) << f;
      }
    }
    for (const fs::path& folder : {staging, staging / "bin", staging / "data", staging / "data" / "deep"})
      EXPECT_TRUE(t.flushed_before_record(folder.string())) << folder;
  }
}

}  // namespace
