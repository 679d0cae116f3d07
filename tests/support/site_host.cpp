/*
 * Builds a loopback test host in a fixed order: it trusts the test CA, creates the site and build
 * folders, lets the caller add routes, mounts the site with a shared control, then starts HTTPS.
 * publish() refills the build folder from the given files and runs the real publisher into the
 * site, signing with the test key.
 */
#include "support/site_host.h"

#include <stdexcept>

using namespace q472;

namespace testing_support {

std::filesystem::path test_key_pem() { return source_dir() / "tests" / "fixtures" / "ed25519-test.pem"; }

SiteHost::SiteHost(const std::function<void(httplib::Server&)>& before_site, const std::string& address, int port)
    : site_(dir_ / "site"), build_(dir_ / "build"), control_(std::make_shared<q472_host::HostControl>()) {
  trust_test_ca();
  std::filesystem::create_directories(site_);
  std::filesystem::create_directories(build_);
  if (before_site) before_site(https_.server());
  q472_host::mount_site(https_.server(), site_, {"", control_});
  https_.start(address, port);
}

Manifest SiteHost::publish(const std::map<std::string, std::string>& files, q472_publish::GameOptions options) {
  // Clearing the folder first keeps files from an earlier publish out of this one.
  std::filesystem::remove_all(build_);
  std::filesystem::create_directories(build_);
  for (const auto& [path, bytes] : files) write_file(build_ / path, bytes);
  options.build_dir = build_;
  options.site_dir = site_;
  options.key_pem = test_key_pem();
  auto m = q472_publish::publish_game(options);
  if (!m) throw std::runtime_error(m.error());
  return *m;
}

}  // namespace testing_support
