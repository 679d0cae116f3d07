#pragma once
// A certificate authority and a server certificate made at test start, and a real
// HTTPS server (cpp-httplib) on loopback that tests fill with their own handlers.
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace testing_support {

// Files: ca.pem, server.pem (for localhost and 127.0.0.1 to 127.0.0.9), server-key.pem.
// Made once per test program, in a folder that lives as long as the program.
struct TlsFiles {
  std::filesystem::path ca;
  std::filesystem::path cert;
  std::filesystem::path key;
};
const TlsFiles& tls_files();

// Points CURL_CA_BUNDLE at the test CA for this process (and the children it starts).
void trust_test_ca();

// An HTTPS server on a loopback address; handlers are added to server() before start().
class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  httplib::SSLServer& server() { return *server_; }
  // Listens on host:port (port 0 = any free port) and serves on a thread.
  void start(const std::string& host = "127.0.0.1", int port = 0);
  void stop();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string base_url() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
};

}  // namespace testing_support
