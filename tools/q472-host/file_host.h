#pragma once
// The file host: serves a site folder (signed download list, blobs and packs by
// SHA-256, news) read-only over an httplib server. The q472-host program and the
// tests mount the same code.
//
// Routes are matched in the order they were added: mount narrower routes (an
// access-code check, a crash backend) before mount_site, whose route takes every
// GET under its prefix.
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace q472_host {

// A planned misbehaviour of the host for one request path (tests).
struct Fault {
  enum class Kind {
    Status,    // answer `status` with a short text body
    Short,     // send only the first `keep` bytes, with a Content-Length that says so
    Cut,       // announce the whole length, send `keep` bytes, then drop the connection
    Long,      // send the file followed by `extra`
    Corrupt,   // same length, one byte changed
    Redirect,  // answer 302 to `location`
  };
  Kind kind = Kind::Status;
  int status = 500;
  std::uint64_t keep = 0;
  std::string extra = "x";
  std::string location;
  int times = -1;  // how many requests it applies to; -1: every one

  static Fault answer(int status, int times = -1) { return make(Kind::Status, times, [&](Fault& f) { f.status = status; }); }
  static Fault short_body(std::uint64_t keep, int times = -1) { return make(Kind::Short, times, [&](Fault& f) { f.keep = keep; }); }
  static Fault cut(std::uint64_t keep, int times = -1) { return make(Kind::Cut, times, [&](Fault& f) { f.keep = keep; }); }
  static Fault long_body(std::string extra, int times = -1) { return make(Kind::Long, times, [&](Fault& f) { f.extra = std::move(extra); }); }
  static Fault corrupt(int times = -1) { return make(Kind::Corrupt, times, [](Fault&) {}); }
  static Fault redirect(std::string location, int times = -1) { return make(Kind::Redirect, times, [&](Fault& f) { f.location = std::move(location); }); }

 private:
  template <class F>
  static Fault make(Kind kind, int times, F&& set) {
    Fault f;
    f.kind = kind;
    f.times = times;
    set(f);
    return f;
  }
};

// What the tests steer and observe; shared between a test and the host's handlers.
class HostControl {
 public:
  void set_fault(const std::string& path, Fault fault);
  void clear_faults();
  // The fault for this request, counting it down; none when none applies.
  std::optional<Fault> take_fault(const std::string& path);

  void record(const std::string& path, const httplib::Headers& headers);
  std::uint64_t hits(const std::string& path) const;
  std::uint64_t total_hits() const;
  // The request headers of the last request of that path (empty when none).
  httplib::Headers last_headers(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, std::uint64_t> hits_;
  std::map<std::string, httplib::Headers> headers_;
  std::uint64_t total_ = 0;
};

struct SiteOptions {
  // The site answers under this path prefix ("" or "/files").
  std::string url_prefix;
  std::shared_ptr<HostControl> control;  // may be null
};

// The relative file path a request path names under the site, or none when it
// would leave the folder (absolute, "..", ".", empty parts, backslashes, drive names).
std::optional<std::filesystem::path> site_relative_path(std::string_view request_path);

void mount_site(httplib::Server& server, const std::filesystem::path& root, SiteOptions options = {});

}  // namespace q472_host
