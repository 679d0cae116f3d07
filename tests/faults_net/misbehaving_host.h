#pragma once
// A real HTTPS host on loopback that misbehaves on purpose: it answers nothing after
// the handshake, stops in the middle of a body, sends a body without end, redirects
// elsewhere, and keeps every request's headers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace faults_net {

struct SeenRequest {
  std::string path;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
  }
};

class MisbehavingHost {
 public:
  MisbehavingHost() {
    testing_support::trust_test_ca();
    auto& s = server_.server();
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.path, req.headers});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Nothing at all after the request has arrived: no status line, no header.
    s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      hold();
      res.set_content("late", "text/plain");
    });
    // A head that promises a body, a first piece of it, then nothing more.
    stall_under("/stops");
    // Plain files that a test puts up with serve().
    s.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // A body without end, as long as the reader keeps reading.
    s.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        static const std::string piece(64 * 1024, 'e');
        if (released_) return false;
        endless_sent_ += piece.size();
        return sink.write(piece.data(), piece.size());
      });
    });
    // Slow but always moving: a small piece every 300 ms for about 4 s. Not a text
    // type, which the host would gzip: its compressor holds the pieces back to the end.
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 14 * 64) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return sink.write(std::string(64, 't').data(), 64);
      });
    });
    // 64 bytes a second in pieces of 16, and no end: the stall rule never fires.
    s.Get(R"(/drip(/.*)?)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        if (released_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return sink.write(std::string(16, 'd').data(), 16);
      });
    });
  }
  ~MisbehavingHost() { stop(); }

  // Every GET whose path matches the pattern gets a first piece of its body, then
  // nothing more. Call before routes that would take the same paths.
  void stall_under(const std::string& pattern) {
    server().Get(pattern, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(std::string(1000, 's').data(), 1000);
                                 hold();
                                 return false;
                               });
    });
  }

  httplib::Server& server() { return server_.server(); }
  void start(const std::string& address = "127.0.0.1") { server_.start(address); }
  void stop() {
    released_ = true;
    server_.stop();
  }
  std::string base() const { return server_.base_url(); }
  // The authority as the library's host check wants it: address and port.
  std::string authority() const { return base().substr(std::string("https://").size()); }

  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : seen()) n += r.path == path;
    return n;
  }
  std::uint64_t endless_sent() const { return endless_sent_; }

  // Serves the bytes at /files/<name>; gives the URL.
  std::string serve(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(bytes);
    return base() + "/files/" + name;
  }

 private:
  // Holds a handler until the host stops (at most a minute).
  void hold() {
    for (int i = 0; i < 1200 && !released_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  testing_support::HttpsServer server_;
  std::atomic<bool> released_{false};
  std::atomic<std::uint64_t> endless_sent_{0};
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::map<std::string, std::string> files_;
};

// How the agent words a transfer that stopped moving.
inline bool says_stalled(const std::string& text) { return text.find("too slow") != std::string::npos; }

}  // namespace faults_net
