#pragma once
// A real library host on port 443 of a loopback address (the library takes no port),
// serving a site folder that the tests publish products into, plus a request log.
#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "products/product_list.h"
#include "q472-host/library_host.h"
#include "q472-publish/product.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

namespace library_test {

namespace fs = std::filesystem;

struct Request {
  std::string path;
  std::string code;  // the x-q472-code header, "-" when absent
};

class LibraryHost : public ::testing::Test {
 protected:
  // 127.0.0.2 belongs to the end-to-end tests' deployment; these use their own address.
  static constexpr const char* kHost = "127.0.0.5";

  void SetUp() override {
    testing_support::trust_test_ca();
    auto& s = server_.server();
    add_routes(s);
    q472_host::mount_library_host(s, {site(), code_});
    // Logged before the answer is sent, so a test that has its answer sees the entry.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(log_mutex_);
      log_.push_back({req.path, req.has_header("x-q472-code") ? req.get_header_value("x-q472-code") : "-"});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.start(kHost, 443);
  }
  void TearDown() override {
    client_.reset();  // its idle connections would hold the server's threads at stop
    server_.stop();
  }

  // Extra routes of a test, registered before the host's own.
  virtual void add_routes(httplib::Server&) {}

  fs::path site() const { return temp_ / "site"; }
  fs::path root() const { return temp_ / "root"; }
  fs::path folder(const std::string& id) const { return root() / "products" / id; }
  static std::string url(const std::string& path) { return std::string("https://") + kHost + path; }

  LibrarySettings settings() const {
    LibrarySettings s;
    s.host = kHost;
    s.blobs_parallel = 4;
    return s;
  }

  static q472_publish::ProductSpec spec(const std::string& id, const std::string& version, bool with_files = true,
                                        bool needs_code = false) {
    q472_publish::ProductSpec s;
    s.id = id;
    s.version = version;
    s.with_files = with_files;
    s.needs_code = needs_code;
    return s;
  }

  // Publishes a folder and gives its list row as the launcher reads it.
  Product publish(const fs::path& from, q472_publish::ProductSpec spec) {
    spec.base_url = std::string("https://") + kHost;
    if (spec.name.empty()) spec.name = spec.id;
    auto row = q472_publish::publish_product(from, site(), spec);
    EXPECT_TRUE(row) << (row ? "" : row.error());
    auto list = parse_products(std::string(R"({"products":[)") + row->dump() + "]}");
    EXPECT_TRUE(list && list->products.size() == 1);
    return list->products.at(0);
  }

  std::vector<Request> requests() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }
  void clear_requests() {
    std::lock_guard lock(log_mutex_);
    log_.clear();
  }
  std::size_t count_requests(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : requests()) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }

  const HttpAgent& client() {
    if (!client_) client_.emplace(2);
    return *client_;
  }

  std::optional<HttpAgent> client_;
  std::string code_;  // set before SetUp runs to demand an access code
  testing_support::TempDir temp_;
  testing_support::HttpsServer server_;
  std::mutex log_mutex_;
  std::vector<Request> log_;
};

// A zip with the given entry names and contents (a name ending in "/" is a folder).
inline void make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(za), 0);
  if (entries.empty()) {
    // libzip writes nothing for an archive without entries: the empty archive is its
    // end record alone.
    testing_support::write_file(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  }
}

// Makes a folder impossible to rename or change (as a running game's open files do
// on Windows) for as long as the object lives.
class Immutable {
 public:
  explicit Immutable(const fs::path& dir) : dir_(dir) { ok_ = set(true); }
  ~Immutable() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path dir_;
  bool ok_ = false;
};

}  // namespace library_test
