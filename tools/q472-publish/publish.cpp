// [SECTION] keys and signatures  [SECTION] blobs and packs  [SECTION] the site
// [SECTION] command line
#include "q472-publish/publish.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/hash.h"
#include "core/text.h"
#include "platform/file_hash.h"
#include "platform/flush.h"

using namespace q472;

namespace fs = std::filesystem;

namespace q472_publish {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

tl::expected<PKey, std::string> load_key(const fs::path& pem) {
  std::FILE* f = std::fopen(pem.c_str(), "rb");
  if (!f) return tl::unexpected(fmt::format("{}: cannot read the key", path_text(pem)));
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return tl::unexpected(fmt::format("{}: not an Ed25519 private key", path_text(pem)));
  }
  return PKey(key, &EVP_PKEY_free);
}

std::string raw_public_hex(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &len);
  return hex_text(std::string_view(reinterpret_cast<const char*>(raw), len));
}

// Every file of the site is the web server's to read (it runs as another user), whatever
// the publisher's umask or the build file's mode.
constexpr fs::perms kServed =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// A hidden name beside the file: web servers answer none (the recipe refuses every
// dot name), and two publishers never share one.
fs::path temporary_beside(const fs::path& p) {
  return p.parent_path() / fmt::format(".{}.{}.part", p.filename().string(), ::getpid());
}

// A file the site can serve: opened by the publisher alone, readable by everyone.
tl::expected<int, std::string> create_served(const fs::path& part) {
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return tl::unexpected(fmt::format("{}: {}", path_text(part), std::strerror(errno)));
  if (::fchmod(fd, 0644) != 0) {
    const int err = errno;
    ::close(fd);
    return tl::unexpected(fmt::format("{}: {}", path_text(part), std::strerror(err)));
  }
  return fd;
}

bool write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

tl::expected<void, std::string> write_bytes(const fs::path& p, std::string_view bytes) {
  const fs::path part = temporary_beside(p);
  auto fd = create_served(part);
  if (!fd) return tl::unexpected(fd.error());
  const bool written = write_all_fd(*fd, bytes);
  const int err = errno;
  const bool closed = ::close(*fd) == 0;
  std::error_code ec;
  if (!written || !closed) {
    fs::remove(part, ec);
    return tl::unexpected(fmt::format("{}: {}", path_text(p), std::strerror(written ? errno : err)));
  }
  fs::rename(part, p, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return tl::unexpected(fmt::format("{}: {}", path_text(p), ec.message()));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] keys
tl::expected<std::string, std::string> make_key_pair(const fs::path& pem_out) {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return tl::unexpected(std::string("key generation failed"));
  std::FILE* f = std::fopen(pem_out.c_str(), "wb");
  if (!f) return tl::unexpected(fmt::format("{}: cannot write", path_text(pem_out)));
  const bool ok = PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) return tl::unexpected(fmt::format("{}: cannot write", path_text(pem_out)));
  std::error_code ec;
  fs::permissions(pem_out, fs::perms::owner_read | fs::perms::owner_write, ec);
  return raw_public_hex(key.get());
}

tl::expected<std::string, std::string> public_key_hex(const fs::path& pem) {
  auto key = load_key(pem);
  if (!key) return tl::unexpected(key.error());
  return raw_public_hex(key->get());
}

tl::expected<std::string, std::string> sign_hex(const fs::path& pem, std::string_view message) {
  auto key = load_key(pem);
  if (!key) return tl::unexpected(key.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return tl::unexpected(std::string("signing failed"));
  return hex_text(std::string_view(reinterpret_cast<const char*>(sig), len));
}

tl::expected<std::string, std::string> signed_list(const fs::path& pem, const Manifest& manifest) {
  const std::string message = write_manifest_json(manifest);
  auto sig = sign_hex(pem, message);
  if (!sig) return tl::unexpected(sig.error());
  return *sig + "\n" + message;
}

// ---------------------------------------------------------------- [SECTION] blobs
namespace {

// Copies a build file into blobs/<sha256>: the site's own copy, so that a later edit of
// the build folder never changes a served blob under its old name. The copy is hashed
// as it is written and put in place only when it has the bytes of its name. A blob the
// site already has is kept, unless it is still shared with another file (a hard link
// an older publisher made) or the web server could not read it.
tl::expected<void, std::string> put_blob(const fs::path& blobs, const fs::path& file, const std::string& sha) {
  const fs::path dest = blobs / sha;
  struct stat st {};
  if (::lstat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 0444) == 0444)
    return {};
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return tl::unexpected(fmt::format("{}: {}", path_text(file), std::strerror(errno)));
  const fs::path part = temporary_beside(dest);
  auto out = create_served(part);
  if (!out) {
    ::close(in);
    return tl::unexpected(out.error());
  }
  Sha256 hash;
  std::string buffer(1 << 20, '\0');
  std::string failure;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = fmt::format("{}: {}", path_text(file), std::strerror(errno));
    if (n <= 0) break;
    const std::string_view block(buffer.data(), static_cast<std::size_t>(n));
    hash.update(block);
    if (!write_all_fd(*out, block)) {
      failure = fmt::format("{}: {}", path_text(part), std::strerror(errno));
      break;
    }
  }
  ::close(in);
  if (::close(*out) != 0 && failure.empty()) failure = fmt::format("{}: {}", path_text(part), std::strerror(errno));
  if (failure.empty() && hash.digest_final().hex() != sha)
    failure = fmt::format("{}: changed while read", path_text(file));
  std::error_code ec;
  if (failure.empty()) {
    fs::rename(part, dest, ec);
    if (ec) failure = fmt::format("{}: {}", path_text(dest), ec.message());
  }
  if (!failure.empty()) {
    fs::remove(part, ec);
    return tl::unexpected(failure);
  }
  return {};
}

// Writes packs one after another: bytes are appended until the pack reaches its size,
// then it is closed under its SHA-256.
struct PackWriter {
  fs::path blobs;
  fs::path temp;
  std::ofstream out;
  std::unique_ptr<Sha256> hash;
  std::uint64_t size = 0;

  explicit PackWriter(fs::path b) : blobs(std::move(b)), temp(temporary_beside(blobs / "pack")) {}

  bool open() const { return static_cast<bool>(hash); }

  // Appends the file's bytes; gives where they start in the open pack.
  tl::expected<std::uint64_t, std::string> add(const fs::path& file, const Entry& e) {
    if (!hash) {
      hash = std::make_unique<Sha256>();
      out.open(temp, std::ios::binary | std::ios::trunc);
      size = 0;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != e.size || hex_digest(bytes) != e.sha256.hex())
      return tl::unexpected(fmt::format("{}: changed while read", path_text(file)));
    const std::uint64_t at = size;
    hash->update(bytes);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    size += bytes.size();
    return at;
  }

  tl::expected<Pack, std::string> close() {
    out.close();
    if (!out) return tl::unexpected(fmt::format("{}: cannot write", path_text(temp)));
    Pack p{hash->digest_final(), size};
    hash.reset();
    std::error_code ec;
    fs::permissions(temp, kServed, fs::perm_options::replace, ec);
    if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(temp), ec.message()));
    fs::rename(temp, blobs / p.sha256.hex(), ec);
    if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(blobs / p.sha256.hex()), ec.message()));
    return p;
  }
};

// A file's content as a pack holds it: the same digest at the same length.
using Content = std::pair<std::string, std::uint64_t>;
Content content_of(const Entry& e) { return {e.sha256.hex(), e.size}; }

struct Slot {
  std::size_t pack = 0;
  std::uint64_t at = 0;
};

// Whether the pack blob on the site is whole and holds each of the entries at its
// place: a pack kept from the previous build is served again as it stands.
bool pack_holds(const fs::path& blob, const Pack& pack, const std::vector<const Entry*>& entries) {
  std::error_code ec;
  if (!fs::is_regular_file(blob, ec) || fs::file_size(blob, ec) != pack.size || ec) return false;
  std::ifstream in(blob, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != pack.size || hex_digest(bytes) != pack.sha256.hex()) return false;
  for (const Entry* e : entries) {
    if (e->at > bytes.size() || e->size > bytes.size() - e->at) return false;
    if (hex_digest(std::string_view(bytes).substr(e->at, e->size)) != e->sha256.hex()) return false;
  }
  return true;
}

}  // namespace

tl::expected<std::optional<Manifest>, std::string> previous_list(const fs::path& site_dir, const fs::path& key_pem) {
  const fs::path file = site_dir / "manifest-windows.signed";
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<Manifest>();
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto key = load_key(key_pem);
  if (!key) return tl::unexpected(key.error());
  const auto refused = [&] {
    return tl::unexpected(fmt::format("{}: not a list signed with this key", path_text(file)));
  };
  if (text.size() < 129 || text[128] != '\n') return refused();
  unsigned char sig[64];
  for (std::size_t i = 0; i < 64; ++i) {
    const int hi = hex_digit_value(text[2 * i]), lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return refused();
    sig[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  const std::string_view message = std::string_view(text).substr(129);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestVerify(ctx.get(), sig, sizeof sig, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
    return refused();
  auto m = read_manifest_json(message);
  if (!m) return tl::unexpected(fmt::format("{}: {}", path_text(file), m.error()));
  return std::optional<Manifest>(std::move(*m));
}

// ---------------------------------------------------------------- [SECTION] site
tl::expected<Manifest, std::string> publish_game(const GameOptions& o) {
  std::optional<Manifest> previous;
  if (o.pack_under > 0) {
    if (auto p = previous_list(o.site_dir, o.key_pem); p) previous = std::move(*p);
  }
  return publish_game(o, previous);
}

tl::expected<Manifest, std::string> publish_game(const GameOptions& o, const std::optional<Manifest>& previous) {
  std::error_code ec;
  if (!fs::is_directory(o.build_dir, ec)) return tl::unexpected(fmt::format("{}: not a folder", path_text(o.build_dir)));
  const fs::path blobs = o.site_dir / "blobs";
  fs::create_directories(blobs, ec);
  if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(blobs), ec.message()));
  if (auto key = load_key(o.key_pem); !key) return tl::unexpected(key.error());

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(o.build_dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(o.build_dir), ec.message()));
  std::sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) {
    return a.lexically_relative(o.build_dir).generic_string() < b.lexically_relative(o.build_dir).generic_string();
  });

  // The build's packs hold small files only. Packs of the previous build are kept
  // whole where every file they hold is still in this build with the same bytes,
  // under whatever path: a pack is only bytes at offsets, so a moved file can still
  // be taken from it. Files the previous build had at the same path with the same
  // bytes and whose pack cannot be kept go into packs of their own, and new bytes into
  // others: a player updating from the previous build then fetches packs of new bytes
  // only, and never a pack of what is already on the disk.

  Manifest m;
  m.build = o.build;
  m.name = o.name;
  std::set<Content> packable;
  for (const fs::path& file : files) {
    Entry e;
    e.path = path_text(file.lexically_relative(o.build_dir).generic_string());
    e.size = fs::file_size(file, ec);
    auto sha = sha256_file(file);
    if (!sha) return tl::unexpected(sha.error());
    e.sha256 = Sha256Digest(*sha);
    if (auto r = put_blob(blobs, file, *sha); !r) return tl::unexpected(r.error());
    if (o.pack_under > 0 && e.size < o.pack_under) packable.insert(content_of(e));
    m.files.push_back(std::move(e));
  }

  std::map<Content, Slot> slots;  // where each packed content can be read
  std::set<std::pair<std::string, Content>> unchanged;  // path and content the previous build had
  // A file that stays where it was in a kept pack keeps its place there, so that the
  // same bytes held twice in a pack are both still named.
  std::map<std::string, std::pair<Content, Slot>> kept_at;
  if (previous) {
    std::vector<std::vector<const Entry*>> held(previous->packs.size());
    for (const Entry& e : previous->files) {
      unchanged.emplace(e.path, content_of(e));
      if (e.pack && *e.pack < held.size()) held[*e.pack].push_back(&e);
    }
    for (std::size_t j = 0; j < held.size(); ++j) {
      const auto wanted = [&](const Entry* e) { return packable.count(content_of(*e)) > 0; };
      if (held[j].empty() || !std::all_of(held[j].begin(), held[j].end(), wanted)) continue;
      const Pack& pack = previous->packs[j];
      if (!pack_holds(blobs / pack.sha256.hex(), pack, held[j])) continue;
      for (const Entry* e : held[j]) {
        slots.emplace(content_of(*e), Slot{m.packs.size(), e->at});
        kept_at.emplace(e->path, std::pair(content_of(*e), Slot{m.packs.size(), e->at}));
      }
      m.packs.push_back(pack);
    }
  }

  PackWriter pack(blobs);
  auto close_pack = [&]() -> tl::expected<void, std::string> {
    auto p = pack.close();
    if (!p) return tl::unexpected(p.error());
    m.packs.push_back(*p);
    return {};
  };
  // Files the previous build had as they are first, then new bytes, each group in
  // list order and in packs of its own.
  for (const bool had_before : {true, false}) {
    for (std::size_t i = 0; i < m.files.size(); ++i) {
      Entry& e = m.files[i];
      if (o.pack_under == 0 || e.size >= o.pack_under || slots.count(content_of(e))) continue;
      if ((unchanged.count({e.path, content_of(e)}) > 0) != had_before) continue;
      auto at = pack.add(files[i], e);
      if (!at) return tl::unexpected(at.error());
      slots.emplace(content_of(e), Slot{m.packs.size(), *at});
      if (pack.size >= o.pack_size) {
        if (auto r = close_pack(); !r) return tl::unexpected(r.error());
      }
    }
    if (pack.open()) {
      if (auto r = close_pack(); !r) return tl::unexpected(r.error());
    }
  }
  for (Entry& e : m.files) {
    if (o.pack_under == 0 || e.size >= o.pack_under) continue;
    const auto same = kept_at.find(e.path);
    const Slot& s = same != kept_at.end() && same->second.first == content_of(e) ? same->second.second
                                                                                  : slots.at(content_of(e));
    e.pack = s.pack;
    e.at = s.at;
  }

  if (o.launcher) {
    Entry row;
    row.path = path_text(o.launcher->filename());
    row.size = fs::file_size(*o.launcher, ec);
    if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(*o.launcher), ec.message()));
    auto sha = sha256_file(*o.launcher);
    if (!sha) return tl::unexpected(sha.error());
    row.sha256 = Sha256Digest(*sha);
    row.name = o.launcher_version;
    if (auto r = put_blob(blobs, *o.launcher, *sha); !r) return tl::unexpected(r.error());
    m.launcher = row;
  }

  auto list = signed_list(o.key_pem, m);
  if (!list) return tl::unexpected(list.error());
  // The blobs reach the disk before the list that names them: after a power cut the
  // site serves the old list or a new one whose every blob is whole.
  if (auto f = flush_file_system(blobs); !f) return tl::unexpected(fmt::format("{}: {}", path_text(blobs), f.error()));
  if (auto r = write_bytes(o.site_dir / "manifest-windows.signed", *list); !r) return tl::unexpected(r.error());

  std::string news = o.news_json.value_or(
      nlohmann::ordered_json{{"entries",
                              {{{"title", fmt::format("Build {} is out", m.name)},
                                {"date", ""},
                                {"text", fmt::format("{} file(s) in this build.", m.files.size())}}}}}
          .dump(2));
  if (auto r = write_bytes(o.site_dir / "news.json", news); !r) return tl::unexpected(r.error());
  return m;
}

namespace {

// The list the site serves now, whichever key signed it: its number is what the
// players have, and a new key does not change that.
tl::expected<std::optional<Manifest>, std::string> site_list(const fs::path& site_dir) {
  const fs::path file = site_dir / "manifest-windows.signed";
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<Manifest>();
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return tl::unexpected(fmt::format("{}: cannot read", path_text(file)));
  if (text.size() < 129 || text[128] != '\n')
    return tl::unexpected(fmt::format("{}: not a signed download list", path_text(file)));
  auto m = read_manifest_json(std::string_view(text).substr(129));
  if (!m) return tl::unexpected(fmt::format("{}: {}", path_text(file), m.error()));
  return std::optional<Manifest>(std::move(*m));
}

// Whether the build folder holds exactly the list's files: the same paths, sizes and bytes.
tl::expected<bool, std::string> same_files(const fs::path& build_dir, const Manifest& list) {
  std::set<std::tuple<std::string, std::uint64_t, std::string>> listed, found;
  for (const Entry& e : list.files) listed.emplace(e.path, e.size, e.sha256.hex());
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(build_dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string path = path_text(it->path().lexically_relative(build_dir).generic_string());
    const std::uint64_t size = it->file_size(ec);
    if (ec) break;
    // A file the list does not have at that size settles it without reading a byte.
    const auto first = listed.lower_bound({path, size, ""});
    if (first == listed.end() || std::get<0>(*first) != path || std::get<1>(*first) != size) return false;
    auto sha = sha256_file(it->path());
    if (!sha) return tl::unexpected(sha.error());
    found.emplace(path, size, *sha);
  }
  if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(build_dir), ec.message()));
  return found == listed;
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] command line
namespace {

std::optional<std::string> opt(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& a : args)
    if (a.starts_with(prefix)) return a.substr(prefix.size());
  return std::nullopt;
}

std::optional<std::uint64_t> number(const std::vector<std::string>& args, std::string_view prefix) {
  auto v = opt(args, prefix);
  if (!v) return std::nullopt;
  try {
    return std::stoull(*v);
  } catch (...) {
    return std::nullopt;
  }
}

// The build number as the team typed it: decimal digits only, above 0, and small
// enough for the list's signed 64-bit field. Anything else ("v5", "1.5", "-1", "")
// would otherwise publish a build the players' launchers order wrongly.
std::optional<std::int64_t> build_number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int keygen_command(const std::vector<std::string>& args) {
  auto out = opt(args, "--out=");
  if (!out) {
    std::cerr << "usage: q472-publish keygen --out=<private key .pem>\n";
    return 2;
  }
  auto pub = make_key_pair(*out);
  if (!pub) {
    std::cerr << "q472-publish: " << pub.error() << "\n";
    return 1;
  }
  std::cout << *pub << "\n";
  return 0;
}

int game_command(const std::vector<std::string>& args) {
  auto build = opt(args, "--build=");
  auto key = opt(args, "--key=");
  auto site = opt(args, "--site=");
  if (!build || !key || !site) {
    std::cerr << "usage: q472-publish game --build=<folder> --key=<private key .pem> --site=<folder>\n"
                 "         [--number=<build number>] [--name=<label>] [--pack-under-kb=<n>] [--pack-size-mb=<n>]\n"
                 "         [--launcher=<exe> --launcher-version=<text>] [--news=<news.json>]\n";
    return 2;
  }
  GameOptions o;
  o.build_dir = *build;
  o.key_pem = *key;
  o.site_dir = *site;
  const auto number_text = opt(args, "--number=");
  if (number_text) {
    const auto n = build_number(*number_text);
    if (!n) {
      std::cerr << fmt::format("q472-publish: --number= takes a whole number from 1 to {}, not \"{}\"\n",
                               std::numeric_limits<std::int64_t>::max(), *number_text);
      return 2;
    }
    o.build = *n;
  }
  // Players refuse a list older than the build they have, so a number at or below the
  // site's current one would strand every one of them; the same number passes only for
  // the very same files, published again.
  auto current = site_list(o.site_dir);
  if (!current) {
    std::cerr << "q472-publish: " << current.error() << ": move it away to publish onto this site\n";
    return 1;
  }
  if (*current) {
    const std::int64_t now = (*current)->build;
    const std::string roll_back = fmt::format(
        "To roll back on purpose, publish the older build's files under a higher number (--number={}).", now + 1);
    if (!number_text) {
      std::cerr << fmt::format("q472-publish: the site serves build {}: give the new build's --number= (above {}). {}\n",
                               now, now, roll_back);
      return 1;
    }
    if (o.build < now) {
      std::cerr << fmt::format(
          "q472-publish: build {} is older than build {}, which the site serves: players who have build {} would "
          "refuse it. {}\n",
          o.build, now, now, roll_back);
      return 1;
    }
    if (o.build == now) {
      auto same = same_files(o.build_dir, **current);
      if (!same) {
        std::cerr << "q472-publish: " << same.error() << "\n";
        return 1;
      }
      if (!*same) {
        std::cerr << fmt::format(
            "q472-publish: the site serves build {} with other files: give the new build a number above {} "
            "(--number={}).\n",
            now, now, now + 1);
        return 1;
      }
    }
  }
  o.name = opt(args, "--name=").value_or(std::to_string(o.build));
  if (auto n = number(args, "--pack-under-kb=")) o.pack_under = *n * 1024;
  if (auto n = number(args, "--pack-size-mb=")) o.pack_size = *n * 1000 * 1000;
  if (auto l = opt(args, "--launcher=")) o.launcher = fs::path(*l);
  o.launcher_version = opt(args, "--launcher-version=").value_or("");
  if (auto n = opt(args, "--news=")) o.news_json = read_text(*n);
  // Said here, because the build still publishes: its packs are then all made anew.
  auto previous = previous_list(o.site_dir, o.key_pem);
  if (!previous) std::cerr << "q472-publish: the previous build's packs are not kept: " << previous.error() << "\n";
  auto m = publish_game(o, previous ? *previous : std::nullopt);
  if (!m) {
    std::cerr << "q472-publish: " << m.error() << "\n";
    return 1;
  }
  std::size_t kept = 0;
  if (previous && *previous) {
    for (const Pack& p : m->packs)
      kept += std::count((*previous)->packs.begin(), (*previous)->packs.end(), p) > 0 ? 1 : 0;
  }
  std::cout << fmt::format("published build {} ({}): {} file(s), {} pack(s), {} kept from the previous build, into {}\n",
                           m->name, m->build, m->files.size(), m->packs.size(), kept, *site);
  return 0;
}

}  // namespace q472_publish
