// The published site served by Debian's nginx with the recipe of deploy/nginx: the real
// launcher's headless install and library mode get from it exactly what they get from
// q472-host, and the access-code rule, the cache lifetimes and gzip hold for every kind
// of path of the site.
//
// [SECTION] own loopback  [SECTION] hosts as child processes  [SECTION] the site
// [SECTION] the launcher against both hosts  [SECTION] answers path by path
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "install/standin_env.h"
#include "platform/file_hash.h"
#include "q472-publish/product.h"
#include "q472-publish/publish.h"
#include "support/site_host.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;


namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::write_file;

// The test deployment's library host answers on port 443 of this address; the file
// host goes beside it.
constexpr const char* kAddress = "127.0.0.2";
constexpr int kFilePort = 8443;
const std::string kFileHost = "https://127.0.0.2:8443";
const std::string kLibraryHost = "https://127.0.0.2";
const std::string kCode = "k 1";
const fs::path kNginx = "/usr/sbin/nginx";

// ---------------------------------------------------------------- [SECTION] own loopback
// The hosts listen on fixed addresses that other test programs use too, and nginx does
// not share a port the way the test hosts do. Where the system allows it (as root), the
// program and its children get a network of their own, whose loopback nobody else
// sees; elsewhere the folder's lock keeps ctest from running it beside the others.
class OwnLoopback : public ::testing::Environment {
 public:
  void SetUp() override {
    const int before = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (before < 0 || ::unshare(CLONE_NEWNET) != 0) {
      if (before >= 0) ::close(before);
      std::fprintf(stderr, "nginx tests: the shared loopback (no network of their own: %s)\n", std::strerror(errno));
      return;
    }
    if (!loopback_up()) {
      std::fprintf(stderr, "nginx tests: the shared loopback (the new one would not come up)\n");
      ::setns(before, CLONE_NEWNET);
    }
    ::close(before);
  }

 private:
  static bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return up;
  }
};
[[maybe_unused]] ::testing::Environment* const kOwnLoopback = ::testing::AddGlobalTestEnvironment(new OwnLoopback);

// ---------------------------------------------------------------- [SECTION] hosts
// A program that runs beside the test until the object goes; its output goes to `log`.
class Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& log)
      : log_(log), pid_(testing_support::spawn_logged(args, testing_support::own_environment(), log, true)) {}
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  std::string output() const { return fs::exists(log_) ? read_file(log_) : ""; }

 private:
  fs::path log_;
  pid_t pid_ = -1;
};

bool accepts(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// Waits (up to 30 s: CI machines can be busy) until the child listens on both ports of
// the test address; false when it ended first.
bool listening(Child& child) {
  for (int i = 0; i < 3000; ++i) {
    if (!child.running()) return false;
    if (accepts(kAddress, 443) && accepts(kAddress, kFilePort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A way to serve a site folder on the two test addresses; `code` is the access code
// of the products that need one (nullopt: none set).
using HostStarter = std::function<std::vector<std::unique_ptr<Child>>(const fs::path& site, const fs::path& work,
                                                                      const std::optional<std::string>& code)>;

// q472-host as the README runs it: a file host without the code, a library host with it.
std::vector<std::unique_ptr<Child>> start_q472_host(const fs::path& site, const fs::path& work,
                                                    const std::optional<std::string>& code) {
  const auto& tls = testing_support::tls_files();
  const std::string host = (fs::path(Q472_BIN_DIR) / "q472-host").string();
  const std::vector<std::string> common{"--root=" + site.string(), "--cert=" + tls.cert.string(),
                                        "--key=" + tls.key.string()};
  std::vector<std::unique_ptr<Child>> out;
  auto files = common, library = common;
  files.insert(files.begin(), {host, "--listen=" + std::string(kAddress) + ":" + std::to_string(kFilePort)});
  library.insert(library.begin(), {host, "--listen=" + std::string(kAddress) + ":443"});
  if (code) library.push_back("--access-code=" + *code);
  out.push_back(std::make_unique<Child>(files, work / "q472-host-files.log"));
  out.push_back(std::make_unique<Child>(library, work / "q472-host-library.log"));
  for (int i = 0; i < 3000 && !(accepts(kAddress, 443) && accepts(kAddress, kFilePort)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto& c : out) EXPECT_TRUE(c->running()) << c->output();
  return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// nginx with the repository's configuration files where a Debian server keeps them
// (<conf>/q472/), the access-code map written by the repository's script, and its two
// servers: the file host and the library host of the test deployment.
// Behind a cache, the site's servers are the origin on kOrigin:443, and the test addresses
// are a caching proxy's (deploy/nginx/q472-cache.conf, as example-cache.conf sets it up).
constexpr const char* kOrigin = "127.0.0.4";

fs::path write_nginx_conf(const fs::path& prefix, const fs::path& site, const std::optional<std::string>& code,
                          bool behind_cache = false) {
  const fs::path conf = prefix / "conf";
  const fs::path recipe = testing_support::source_dir() / "deploy" / "nginx";
  fs::create_directories(conf / "q472");
  for (const char* f : {"q472-http.conf", "q472-site.conf", "q472-cache.conf"})
    fs::copy_file(recipe / f, conf / "q472" / f, fs::copy_options::overwrite_existing);
  write_file(prefix / "code.txt", code ? *code + "\n" : "");
  const RunResult map = testing_support::run_program(
      "/bin/sh", {"sh", "-c", "exec \"$0\" \"$1\" < \"$2\"", (recipe / "make-access-code-map").string(),
                  (conf / "q472" / "access-code.map").string(), (prefix / "code.txt").string()});
  EXPECT_EQ(map.exit_code, 0) << map.err;

  const auto& tls = testing_support::tls_files();
  const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
  // The test hosts listen with SO_REUSEPORT alone, and so do the connections they
  // leave in TIME_WAIT: a listener without it could not bind the port for a minute
  // after them, nor they after it.
  std::string servers;
  const std::vector<std::string> front{std::string(kAddress) + ":" + std::to_string(kFilePort), std::string(kAddress) + ":443"};
  const std::vector<std::string> origin = behind_cache ? std::vector<std::string>{std::string(kOrigin) + ":443"} : front;
  for (const std::string& listen : origin) {
    servers += "  server {\n    listen " + listen + " ssl reuseport;\n    ssl_certificate " + q(tls.cert) +
               ";\n    ssl_certificate_key " + q(tls.key) + ";\n    root " + q(site) +
               ";\n    include q472/q472-site.conf;\n  }\n";
  }
  if (behind_cache) {
    // The recipe names the system's CA bundle; the test origin's certificate is the test CA's.
    const fs::path cache_conf = conf / "q472" / "q472-cache.conf";
    write_file(cache_conf, replace_all(read_file(cache_conf), "/etc/ssl/certs/ca-certificates.crt", tls.ca.string()));
    servers += "  proxy_cache_path " + q(prefix / "cache") +
               " levels=1:2 keys_zone=q472:1m max_size=1g inactive=1d use_temp_path=off;\n"
               "  upstream q472_origin {\n    server " + std::string(kOrigin) + ":443;\n    keepalive 8;\n  }\n";
    for (const std::string& listen : front) {
      servers += "  server {\n    listen " + listen + " ssl reuseport;\n    ssl_certificate " + q(tls.cert) +
                 ";\n    ssl_certificate_key " + q(tls.key) +
                 ";\n    proxy_ssl_name localhost;\n    include q472/q472-cache.conf;\n  }\n";
    }
  }
  std::string temp_paths;
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    temp_paths += std::string("  ") + t + "_temp_path " + q(prefix / (std::string(t) + "_temp")) + ";\n";
  // Debian's own nginx.conf with what a child process of a test needs in place of the
  // system's pid file, logs, user and temporary folders.
  write_file(conf / "nginx.conf",
             "daemon off;\nmaster_process off;\npid " + q(prefix / "nginx.pid") + ";\nerror_log " +
                 q(prefix / "error.log") + ";\nevents { worker_connections 512; }\nhttp {\n"
                 "  sendfile on;\n  tcp_nopush on;\n  types_hash_max_size 2048;\n"
                 "  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n"
                 "  ssl_protocols TLSv1.2 TLSv1.3;\n"
                 "  log_format q472 '$request_method $uri $status $sent_http_content_encoding';\n"
                 "  access_log " + q(prefix / "access.log") + " q472;\n" + temp_paths +
                 "  include q472/q472-http.conf;\n" + servers + "}\n");
  return conf / "nginx.conf";
}

std::vector<std::unique_ptr<Child>> start_nginx_as(const fs::path& site, const fs::path& work,
                                                   const std::optional<std::string>& code, bool behind_cache) {
  std::vector<std::unique_ptr<Child>> out;
  if (!fs::exists(kNginx)) {
    ADD_FAILURE() << kNginx << " is missing: scripts/setup installs nginx";
    return out;
  }
  const fs::path prefix = work / "nginx";
  const fs::path conf = write_nginx_conf(prefix, site, code, behind_cache);
  out.push_back(std::make_unique<Child>(
      std::vector<std::string>{kNginx.string(), "-p", prefix.string() + "/", "-c", conf.string(), "-e",
                               (prefix / "error.log").string()},
      work / "nginx.log"));
  EXPECT_TRUE(listening(*out.back())) << out.back()->output()
                                      << (fs::exists(prefix / "error.log") ? read_file(prefix / "error.log") : "");
  return out;
}

std::vector<std::unique_ptr<Child>> start_nginx(const fs::path& site, const fs::path& work,
                                                const std::optional<std::string>& code) {
  return start_nginx_as(site, work, code, false);
}

std::vector<std::unique_ptr<Child>> start_nginx_behind_cache(const fs::path& site, const fs::path& work,
                                                             const std::optional<std::string>& code) {
  return start_nginx_as(site, work, code, true);
}

// nginx's access log: one line per request, "<method> <path> <status> <content encoding>".
std::vector<std::string> access_log(const fs::path& work) {
  const fs::path log = work / "nginx" / "access.log";
  return fs::exists(log) ? install_test::lines_of(read_file(log)) : std::vector<std::string>{};
}

// ---------------------------------------------------------------- [SECTION] the site
// The team's two releases, published once per program so that every host serves the
// very same bytes. Release 1: game build 1 and the products demo 1.0 (public) and
// locked 1 (behind the code). Release 2 changes a few files of each, removes one game
// file and adds another; its site holds release 1's blobs too, as a live site does.
class Releases {
 public:
  static const Releases& get() {
    static const Releases releases;
    return releases;
  }
  fs::path site(int release) const { return dir_ / ("site" + std::to_string(release)); }

 private:
  Releases() {
    publish(1);
    fs::copy(site(1), site(2), fs::copy_options::recursive);
    publish(2);
  }

  void publish(int release) const {
    const fs::path build = dir_ / ("build" + std::to_string(release));
    write_file(build / "Q472.exe", "#!/bin/sh\necho game\n");
    write_file(build / "data/level1.bin", std::string(200000, release == 1 ? 'L' : 'M'));
    write_file(build / "data/notes.txt", release == 1 ? "first build\n" : "second build\n");
    for (int i = 0; i < 6; ++i)
      if (release == 1 || i != 5) write_file(build / ("data/small/s" + std::to_string(i) + ".txt"), std::string(300 + i, 's'));
    if (release == 2) write_file(build / "data/new.txt", "added in build 2\n");
    q472_publish::GameOptions o;
    o.build_dir = build;
    o.site_dir = site(release);
    o.key_pem = testing_support::test_key_pem();
    o.build = release;
    o.name = "b" + std::to_string(release);
    o.pack_under = 4096;
    auto m = q472_publish::publish_game(o);
    if (!m) throw std::runtime_error(m.error());

    product(release, "demo", "Demo", release == 1 ? "1.0" : "2.0", false, {3, 4});
    product(release, "locked", "Locked", std::to_string(release), true, {0});
  }

  void product(int release, const std::string& id, const std::string& name, const std::string& version,
               bool needs_code, const std::vector<int>& changed) const {
    const fs::path from = dir_ / (id + std::to_string(release));
    write_file(from / "bin/game.sh", "#!/bin/sh\necho " + id + "\n");
    for (int i = 0; i < 12; ++i) {
      const bool now = release == 2 && std::find(changed.begin(), changed.end(), i) != changed.end();
      write_file(from / ("data/f" + std::to_string(i) + ".pak"),
                 std::string(1000 + i, static_cast<char>('a' + i)) + (now ? " changed" : ""));
    }
    q472_publish::ProductSpec spec;
    spec.id = id;
    spec.name = name;
    spec.version = version;
    spec.exe = "bin/game.sh";
    spec.needs_code = needs_code;
    spec.base_url = kLibraryHost;
    auto row = q472_publish::publish_product(from, site(release), spec);
    if (!row) throw std::runtime_error(row.error());
  }

  testing_support::TempDir dir_;
};

// A team's site and a player's machine in one temporary folder.
struct World {
  install_test::StandinEnv env;
  fs::path work = env.root.path();
  fs::path site = work / "site";
  fs::path game_dir = work / "Games" / "Q472";
  fs::path library_dir = work / "Library";

  // Puts a release on the site as a publisher run on it would.
  void publish(int release) const {
    fs::copy(Releases::get().site(release), site,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  RunResult launcher(std::vector<std::string> args) const {
    const fs::path exe = testing_support::launcher_variant("test");
    args.insert(args.begin(), exe.string());
    auto vars = env.vars();
    vars["CURL_CA_BUNDLE"] = testing_support::tls_files().ca.string();
    return testing_support::run_program(exe, args, vars);
  }
};

// Every regular file below a folder with its size and SHA-256, one per line.
std::string tree(const fs::path& dir) {
  std::vector<std::string> rows;
  if (!fs::exists(dir)) return "(none)\n";
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    auto h = sha256_file(e.path());
    rows.push_back(fs::relative(e.path(), dir).string() + " " + std::to_string(e.file_size()) + " " +
                   (h ? h->substr(0, 16) : "?"));
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// ---------------------------------------------------------------- [SECTION] the launcher
// One player's road against one kind of host: a fresh install of the game, products from
// their archives with and without the code, then the second release: the game's update,
// the products' updates by blobs with and without the code. Gives everything the
// launcher printed and left behind, with the temporary folder's name taken out.
struct Road {
  std::string transcript;
  std::vector<std::string> access;  // nginx's access log (empty for q472-host)
};

Road player_road(const HostStarter& start) {
  World w;
  w.publish(1);
  auto hosts = start(w.site, w.work, kCode);
  std::string text;
  const auto run = [&](const std::vector<std::string>& args) {
    const RunResult r = w.launcher(args);
    std::string line = "$";
    for (const auto& a : args) line += " " + a;
    text += line + "\n" + r.out + (r.err.empty() ? "" : "stderr: " + r.err) + "exit " + std::to_string(r.exit_code) + "\n";
  };
  const std::string game = "--dir=" + w.game_dir.string();
  const std::string library = "--dir=" + w.library_dir.string();
  run({"--auto", "--no-play", game, "--host=" + kFileHost});
  run({"--library-auto=demo", "--no-play", library});
  run({"--library-auto=locked", "--no-play", library});
  run({"--library-auto=locked", "--no-play", library, "--code=K 1"});
  run({"--library-auto=locked", "--no-play", library, "--code=" + kCode});
  w.publish(2);
  run({"--auto", "--no-play", game, "--host=" + kFileHost});
  run({"--library-auto=demo", "--no-play", library});
  run({"--library-auto=locked", "--no-play", library});
  run({"--library-auto=locked", "--no-play", library, "--code=" + kCode});
  text += "game folder:\n" + tree(w.game_dir) + "library folder:\n" + tree(w.library_dir);
  hosts.clear();
  return {replace_all(text, w.work.string(), "<work>"), access_log(w.work)};
}

// The access log's lines of paths that begin with `path`, answered with `status` ("" = any).
std::size_t count_lines(const std::vector<std::string>& lines, const std::string& path, const std::string& status = "") {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    std::istringstream words(l);
    std::string method, p, s;
    words >> method >> p >> s;
    return method == "GET" && p.rfind(path, 0) == 0 && (status.empty() || s == status);
  }));
}

TEST(NginxSite, LauncherGetsWhatQ472HostGives) {
  const Road reference = player_road(start_q472_host);
  const Road nginx = player_road(start_nginx);
  EXPECT_EQ(nginx.transcript, reference.transcript);
  // The same road through the caching proxy of the recipe: a cache changes nothing a
  // player sees, neither for the code nor for the release.
  EXPECT_EQ(player_road(start_nginx_behind_cache).transcript, reference.transcript);

  // What the road must show whichever host served it.
  const std::string& t = nginx.transcript;
  EXPECT_NE(t.find("[Launcher] build b1 (1): 9 file(s)\n[Launcher] synced: 9 file(s)"), std::string::npos) << t;
  EXPECT_NE(t.find("[Launcher] build b2 (2): 9 file(s)\n[Launcher] synced: 3 file(s)"), std::string::npos) << t;
  EXPECT_NE(t.find("[Library] Demo 1.0 installed in <work>/Library/products/demo: "), std::string::npos) << t;
  EXPECT_NE(t.find("[Library] Demo 2.0 installed in <work>/Library/products/demo: "), std::string::npos) << t;
  EXPECT_NE(t.find("[Library] Locked 1 installed in <work>/Library/products/locked: "), std::string::npos) << t;
  EXPECT_NE(t.find("[Library] Locked 2 installed in <work>/Library/products/locked: "), std::string::npos) << t;
  EXPECT_NE(t.find("[Library] Locked 1 not installed: "), std::string::npos) << t;
  EXPECT_NE(t.find("[Library] Locked 1 not installed: The access code is wrong.\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[Library] Locked 2 not installed: "), std::string::npos) << t;
  EXPECT_NE(t.find("403"), std::string::npos) << t;
  EXPECT_NE(t.find("data/new.txt 17 "), std::string::npos) << t;
  EXPECT_EQ(t.find("data/small/s5.txt"), std::string::npos) << t;

  // nginx's side of it: the signed lists went compressed, and the products' second
  // versions came by blobs alone, those of the locked one only with the code.
  const auto& log = nginx.access;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(count_lines(log, "/manifest-windows.signed"), 2u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "GET /manifest-windows.signed 200 gzip"), 2);
  EXPECT_EQ(count_lines(log, "/library/demo/2.0.zip"), 0u);
  EXPECT_EQ(count_lines(log, "/library/locked/2.zip"), 0u);
  EXPECT_EQ(count_lines(log, "/library/locked/1.zip", "403"), 2u);
  EXPECT_EQ(count_lines(log, "/library/locked/1.zip", "200"), 1u);
  EXPECT_GE(count_lines(log, "/library/locked/blobs/", "403"), 1u);
  EXPECT_GE(count_lines(log, "/library/locked/blobs/", "200"), 1u);
  EXPECT_EQ(count_lines(log, "/blobs/", "200"), count_lines(log, "/blobs/"));
}

// ---------------------------------------------------------------- [SECTION] path by path
struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; repeated ones joined by ", "
  std::string body;                             // decoded
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  std::string line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    std::string& held = static_cast<Answer*>(user)->headers[name];
    held += (held.empty() ? "" : ", ") + value;
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<Answer*>(user)->body.append(data, size * n);
  return size * n;
}

// A GET as the launcher makes it (gzip accepted), with the code header when given.
Answer get(const std::string& url, const std::optional<std::string>& code = std::nullopt) {
  Answer a;
  CURL* c = curl_easy_init();
  curl_slist* headers = code ? curl_slist_append(nullptr, ("x-q472-code: " + *code).c_str()) : nullptr;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, testing_support::tls_files().ca.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return a;
}

std::string header(const Answer& a, const std::string& name) {
  auto it = a.headers.find(name);
  return it == a.headers.end() ? "" : it->second;
}

std::string first_blob(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) return e.path().filename().string();
  return "";
}

TEST(NginxSite, AccessCodeCacheLifetimesAndGzipPathByPath) {
  World w;
  w.publish(1);
  auto nginx = start_nginx(w.site, w.work, kCode);
  const std::string blob = first_blob(w.site / "blobs");
  const std::string locked_blob = first_blob(w.site / "library/locked/blobs");
  const std::string forever = "public, max-age=31536000, immutable";
  const std::string mine_forever = "private, max-age=31536000, immutable";
  // Errors are never kept by anyone; those of a locked folder say so privately too.
  const std::string never = "no-store", mine_never = "private, no-store";
  struct Case {
    std::string path;
    std::optional<std::string> code;
    long status;
    std::string cache_control;
    bool varies_by_code;        // Vary names x-q472-code
    std::string encoding;       // "" = sent as it is, "*" = not checked
    std::string file;           // the site file the body must equal ("" = not checked)
  };
  const Case cases[] = {
      {"/manifest-windows.signed", std::nullopt, 200, "no-cache", false, "gzip", "manifest-windows.signed"},
      {"/news.json", std::nullopt, 200, "no-cache", false, "gzip", "news.json"},
      {"/library/products.json", std::nullopt, 200, "no-cache", false, "gzip", "library/products.json"},
      {"/blobs/" + blob, std::nullopt, 200, forever, false, "", "blobs/" + blob},
      {"/library/demo/1.0.zip", std::nullopt, 200, "no-cache", false, "", "library/demo/1.0.zip"},
      {"/library/demo/files.json", std::nullopt, 200, "no-cache", false, "gzip", "library/demo/files.json"},
      // Behind the code: the archive and the blobs, not the file list.
      {"/library/locked/1.zip", std::nullopt, 403, mine_never, true, "*", ""},
      {"/library/locked/1.zip", std::string("k1"), 403, mine_never, true, "*", ""},
      {"/library/locked/1.zip", std::string("K 1"), 403, mine_never, true, "*", ""},
      {"/library/locked/1.zip", std::string(""), 403, mine_never, true, "*", ""},
      {"/library/locked/1.zip", kCode, 200, "private, no-cache", true, "", "library/locked/1.zip"},
      {"/library/locked/blobs/" + locked_blob, std::nullopt, 403, mine_never, true, "*", ""},
      {"/library/locked/blobs/" + locked_blob, kCode, 200, mine_forever, true, "", "library/locked/blobs/" + locked_blob},
      {"/library/locked/files.json", std::nullopt, 200, "no-cache", false, "gzip", "library/locked/files.json"},
      // Roads around the rule lead to the same answer.
      {"/library//locked/1.zip", std::nullopt, 403, mine_never, true, "*", ""},
      {"/library/demo/../locked/1.zip", std::nullopt, 403, mine_never, true, "*", ""},
      {"/library/%6cocked/1.zip", std::nullopt, 403, mine_never, true, "*", ""},
      {"/library/locked/nothing.zip", std::nullopt, 403, mine_never, true, "*", ""},
      {"/library/locked/nothing.zip", kCode, 404, mine_never, true, "*", ""},
      {"/library/locked/.needs_code", kCode, 404, never, false, "*", ""},
      {"/library/demo/nothing.zip", std::nullopt, 404, never, false, "*", ""},
      {"/blobs/" + std::string(64, '0'), std::nullopt, 404, never, false, "*", ""},
      {"/manifest-linux.signed", std::nullopt, 404, never, false, "*", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " code " + c.code.value_or("(none)"));
    const Answer a = get(kLibraryHost + c.path, c.code);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(header(a, "cache-control"), c.cache_control);
    EXPECT_EQ(header(a, "vary").find("x-q472-code") != std::string::npos, c.varies_by_code) << header(a, "vary");
    if (c.encoding != "*") {
      EXPECT_EQ(header(a, "content-encoding"), c.encoding);
    }
    if (!c.file.empty()) {
      EXPECT_EQ(a.body, read_file(w.site / c.file));
    }
    // Errors are short texts, whatever the path's extension.
    if (c.status >= 400) {
      EXPECT_EQ(header(a, "content-type"), "text/plain");
      EXPECT_EQ(a.body, c.status == 403 ? "the access code is wrong\n" : "not found\n");
    }
    // The file host is the same site under the same rules.
    const Answer f = get(kFileHost + c.path, c.code);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(header(f, "cache-control"), c.cache_control);
  }
}

// One rule for the code on both hosts: the header's value without its leading and
// trailing blanks, compared byte for byte.
TEST(NginxSite, BothHostsReadTheCodeByOneRule) {
  for (const auto& [name, start] : std::vector<std::pair<std::string, HostStarter>>{{"q472-host", start_q472_host},
                                                                                   {"nginx", start_nginx}}) {
    SCOPED_TRACE(name);
    World w;
    w.publish(1);
    auto hosts = start(w.site, w.work, kCode);
    const std::string zip = kLibraryHost + "/library/locked/1.zip";
    for (const std::string& given : {kCode, kCode + "\t", "\t" + kCode, "  " + kCode + " \t ", "\t " + kCode + "\t"})
      EXPECT_EQ(get(zip, given).status, 200) << "[" << given << "]";
    for (const std::string& given : {std::string("k\t1"), std::string("k  1"), std::string("k 1\x0b"), std::string("k 1x")})
      EXPECT_EQ(get(zip, given).status, 403) << "[" << given << "]";
    const Answer refused = get(zip, std::string("k1"));
    EXPECT_EQ(header(refused, "content-type"), "text/plain");
    EXPECT_EQ(header(refused, "cache-control"), "private, no-store");
    EXPECT_NE(header(refused, "vary").find("x-q472-code"), std::string::npos);
  }
}

// The recipe's caching proxy keeps the blobs and nothing that depends on the code or on
// the release: a player without the code after one with it is refused, and a new
// signed list is seen at once.
TEST(NginxSite, BehindTheCachingProxy) {
  World w;
  w.publish(1);
  auto hosts = start_nginx_behind_cache(w.site, w.work, kCode);
  const std::string blob = "/blobs/" + first_blob(w.site / "blobs");
  const std::string zip = "/library/locked/1.zip";
  const std::string locked_blob = "/library/locked/blobs/" + first_blob(w.site / "library/locked/blobs");

  EXPECT_EQ(header(get(kFileHost + blob), "x-q472-cache"), "MISS");
  const Answer again = get(kFileHost + blob);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(header(again, "x-q472-cache"), "HIT");
  EXPECT_EQ(again.body, read_file(w.site / blob.substr(1)));

  for (const std::string& path : {zip, locked_blob}) {
    SCOPED_TRACE(path);
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(get(kLibraryHost + path, kCode).status, 200);
      EXPECT_EQ(get(kLibraryHost + path).status, 403);
      EXPECT_EQ(get(kLibraryHost + path, std::string("k1")).status, 403);
    }
    EXPECT_NE(header(get(kLibraryHost + path, kCode), "x-q472-cache"), "HIT");
  }

  // The real launcher: one player with the code, then one without.
  const std::string game = "--dir=" + w.game_dir.string();
  RunResult with = w.launcher({"--library-auto=locked", "--no-play", "--dir=" + (w.work / "A").string(), "--code=" + kCode});
  EXPECT_EQ(with.exit_code, 0) << with.out << with.err;
  EXPECT_NE(with.out.find("[Library] Locked 1 installed in "), std::string::npos) << with.out;
  RunResult without = w.launcher({"--library-auto=locked", "--no-play", "--dir=" + (w.work / "B").string()});
  EXPECT_EQ(without.exit_code, 1) << without.out;
  EXPECT_NE(without.out.find("[Library] Locked 1 not installed: "), std::string::npos) << without.out;
  // The cache answered 403 to the code-less request: the player reads why.
  EXPECT_NE(without.out.find("This product needs an access code."), std::string::npos) << without.out;

  // A release: the next run of the same player gets the new build at once.
  RunResult first = w.launcher({"--auto", "--no-play", game, "--host=" + kFileHost});
  EXPECT_NE(first.out.find("[Launcher] build b1 (1): 9 file(s)"), std::string::npos) << first.out << first.err;
  w.publish(2);
  RunResult second = w.launcher({"--auto", "--no-play", game, "--host=" + kFileHost});
  EXPECT_NE(second.out.find("[Launcher] build b2 (2): 9 file(s)\n[Launcher] synced: 3 file(s)"), std::string::npos)
      << second.out << second.err;
  EXPECT_EQ(read_file(w.game_dir / "data/new.txt"), "added in build 2\n");
}

TEST(NginxSite, AccessCodeMatchesExactlyWhateverItHolds) {
  World w;
  w.publish(1);
  const std::string zip = "/library/locked/1.zip";
  for (const std::string& code :
       std::vector<std::string>{"Q472-DEMO-CODE", "a\"b\\c$d~{x};", "default", "~.*", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(code);
    auto nginx = start_nginx(w.site, w.work, code);
    EXPECT_EQ(get(kLibraryHost + zip, code).status, 200);
    EXPECT_EQ(get(kLibraryHost + zip, code + "x").status, 403);
    EXPECT_EQ(get(kLibraryHost + zip, "x" + code).status, 403);
    EXPECT_EQ(get(kLibraryHost + zip, "default").status, code == "default" ? 200 : 403);
    EXPECT_EQ(get(kLibraryHost + zip, ".*").status, 403);
    EXPECT_EQ(get(kLibraryHost + zip).status, 403);
  }
  // No code set: nothing unlocks a product behind the code; the others stay open.
  auto nginx = start_nginx(w.site, w.work, std::nullopt);
  EXPECT_EQ(get(kLibraryHost + zip, "").status, 403);
  EXPECT_EQ(get(kLibraryHost + zip, kCode).status, 403);
  EXPECT_EQ(get(kLibraryHost + "/library/demo/1.0.zip").status, 200);
}

TEST(NginxSite, AccessCodeMapRefusesCodesNoHeaderCarries) {
  testing_support::TempDir dir;
  const fs::path script = testing_support::source_dir() / "deploy/nginx/make-access-code-map";
  for (const std::string& code : std::vector<std::string>{" lead", "trail ", "tab\there"}) {
    SCOPED_TRACE(code);
    write_file(dir / "code.txt", code + "\n");
    const RunResult r = testing_support::run_program(
        "/bin/sh", {"sh", "-c", "exec \"$0\" \"$1\" < \"$2\"", script.string(), (dir / "map").string(),
                    (dir / "code.txt").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("make-access-code-map: the code "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "map"));
  }
}

}  // namespace
