// q472-sync-bench sync --dir=<install> --blobs=<url> --list=<signed list file> --parallel=<n>
//   runs one sync of the list into the folder; prints seconds, bytes fetched, files
//   fetched, peak resident memory (KiB) as "key=value" lines.
// q472-sync-bench list --list=<signed list file>
//   reads the list as a sync does, then writes it back as installed.json is written;
//   prints the seconds of each and peak resident memory (KiB).
// q472-sync-bench hash --dir=<folder>
//   the plain baseline on one thread: every file read in 1 MiB chunks into OpenSSL's
//   SHA-256.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "config/config.h"
#include "sync/sync.h"

using namespace q472;

namespace fs = std::filesystem;

namespace {
std::string opt(int argc, char** argv, std::string_view prefix, std::string def = "") {
  for (int i = 2; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a.starts_with(prefix)) return std::string(a.substr(prefix.size()));
  }
  return def;
}

long peak_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The fastest plain loop on one thread: one digest context and one buffer for every
// file, read straight from the descriptor.
int hash_loop(const fs::path& dir) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<char> buf(1 << 20);
  std::uint64_t files = 0, bytes = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().parent_path().filename() == ".q472") continue;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0;) {
      EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(n));
      bytes += static_cast<std::uint64_t>(n);
    }
    if (fd >= 0) ::close(fd);
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    ++files;
  }
  EVP_MD_CTX_free(ctx);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "seconds=" << s << "\nfiles=" << files << "\nbytes=" << bytes << "\n";
  return 0;
}

// The list as the launcher holds it during a sync: parsed, its text already gone.
// The body is read whole into one text, as the agent's read_all hands it over.
tl::expected<Manifest, std::string> read_list(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string list;
  in.seekg(0, std::ios::end);
  list.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(list.data(), static_cast<std::streamsize>(list.size()));
  return read_manifest_json(std::string_view(list).substr(list.find('\n') + 1));
}

int list(int argc, char** argv) {
  const auto t0 = std::chrono::steady_clock::now();
  auto m = read_list(opt(argc, argv, "--list="));
  if (!m) {
    std::cerr << "bad list: " << m.error() << "\n";
    return 1;
  }
  const auto t1 = std::chrono::steady_clock::now();
  const std::string written = write_manifest_json(*m);
  const auto t2 = std::chrono::steady_clock::now();
  std::cout << "read_seconds=" << std::chrono::duration<double>(t1 - t0).count()
            << "\nwrite_seconds=" << std::chrono::duration<double>(t2 - t1).count() << "\nfiles=" << m->files.size()
            << "\nwritten_bytes=" << written.size() << "\npeak_kib=" << peak_kib() << "\n";
  return 0;
}

int sync(int argc, char** argv) {
  auto m = read_list(opt(argc, argv, "--list="));
  if (!m) {
    std::cerr << "bad list: " << m.error() << "\n";
    return 1;
  }
  DownloadSettings s;
  s.parallel = std::stoull(opt(argc, argv, "--parallel=", "16"));
  HttpAgent agent(s.parallel);
  SharedProgress progress;
  const auto t0 = std::chrono::steady_clock::now();
  run_sync(agent, opt(argc, argv, "--dir="), *m, opt(argc, argv, "--blobs="), "", s, progress, make_flag());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Progress p = progress.copy();
  if (p.error) {
    std::cerr << "sync failed: " << *p.error << "\n";
    return 1;
  }
  std::string plan;
  for (const auto& line : p.lines)
    if (line.find(" file(s) to fetch (") != std::string::npos) plan = line;
  std::cout << "seconds=" << secs << "\nbytes=" << p.bytes_done << "\nfiles=" << p.files_done
            << "\npeak_kib=" << peak_kib() << "\nplan=" << plan << "\n";
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "sync") return sync(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "list") return list(argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "hash") return hash_loop(opt(argc, argv, "--dir="));
  std::cerr << "usage: q472-sync-bench sync|list|hash [options]\n";
  return 2;
}
