// q472-host --root=<site folder> --listen=<host:port> --cert=<pem> --key=<pem>
//           [--access-code=<code>] [--crash-dir=<folder> [--crash-path=/crash]]
// Serves the site over HTTPS until it is ended: the file host, the library host (its
// products that need the access code are checked against --access-code=) and, with
// --crash-dir=, the crash backend storing reports in that folder.
#include <httplib.h>

#include <iostream>
#include <optional>
#include <string>

#include "q472-host/connections.h"
#include "q472-host/crash_backend.h"
#include "q472-host/file_host.h"
#include "q472-host/library_host.h"

using namespace q472;

namespace {
std::optional<std::string> opt(int argc, char** argv, std::string_view prefix) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a.starts_with(prefix)) return std::string(a.substr(prefix.size()));
  }
  return std::nullopt;
}
}  // namespace

int main(int argc, char** argv) {
  auto root = opt(argc, argv, "--root=");
  auto listen = opt(argc, argv, "--listen=");
  auto cert = opt(argc, argv, "--cert=");
  auto key = opt(argc, argv, "--key=");
  if (!root || !listen || !cert || !key) {
    std::cerr << "usage: q472-host --root=<site folder> --listen=<host:port> --cert=<pem> --key=<pem>\n"
                 "                 [--access-code=<code>] [--crash-dir=<folder> [--crash-path=/crash]]\n";
    return 2;
  }
  const auto colon = listen->rfind(':');
  if (colon == std::string::npos) {
    std::cerr << "q472-host: --listen= needs host:port\n";
    return 2;
  }
  const std::string host = listen->substr(0, colon);
  const int port = std::atoi(listen->c_str() + colon + 1);

  httplib::SSLServer server(cert->c_str(), key->c_str());
  if (!server.is_valid()) {
    std::cerr << "q472-host: the certificate or key cannot be used\n";
    return 1;
  }
  // Downloaders keep many connections open at once (the launcher up to 32, each kept
  // alive): give every one a thread, and let a connection carry many requests.
  constexpr int kConnectionThreads = 96;
  server.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
  server.set_keep_alive_max_count(10000);
  const q472_host::ConnectionSettings connections(server, kConnectionThreads);
  // Narrower routes go before the site, which takes every GET.
  if (auto crash_dir = opt(argc, argv, "--crash-dir=")) {
    CrashBackendOptions crash;
    crash.folder = *crash_dir;
    crash.path = opt(argc, argv, "--crash-path=").value_or("/crash");
    mount_crash_backend(server, crash);
  }
  q472_host::mount_library_host(server, {*root, opt(argc, argv, "--access-code=").value_or("")});
  q472_host::mount_site(server, *root);

  if (!server.bind_to_port(host, port)) {
    std::cerr << "q472-host: cannot listen on " << *listen << "\n";
    return 1;
  }
  if (!connections.listen_backlog()) std::cerr << "q472-host: the listen backlog stays at the library's 5\n";
  std::cout << "q472-host: serving " << *root << " on https://" << *listen << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
