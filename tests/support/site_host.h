#pragma once
// A file host on loopback for tests: the real site code (tools/q472-host) on the
// real HTTPS server, serving a site folder that the real publisher fills.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "q472-host/file_host.h"
#include "q472-publish/publish.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

namespace testing_support {

// The private half of the test deployment's verifying key.
std::filesystem::path test_key_pem();

class SiteHost {
 public:
  // Routes added by `before_site` go in front of the site's catch-all route. The host
  // listens on address:port (port 0: any free one).
  explicit SiteHost(const std::function<void(httplib::Server&)>& before_site = {},
                    const std::string& address = "127.0.0.1", int port = 0);
  const std::filesystem::path& site() const { return site_; }
  const std::filesystem::path& build() const { return build_; }
  std::string base() const { return https_.base_url(); }
  std::string blobs() const { return base() + "/blobs"; }
  q472_host::HostControl& control() { return *control_; }

  // Writes the files (relative path -> bytes) as the build folder and publishes it.
  q472::Manifest publish(const std::map<std::string, std::string>& files, q472_publish::GameOptions options = {});

 private:
  TempDir dir_;
  std::filesystem::path site_;
  std::filesystem::path build_;
  std::shared_ptr<q472_host::HostControl> control_;
  HttpsServer https_;
};

}  // namespace testing_support
