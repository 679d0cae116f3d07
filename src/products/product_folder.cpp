// Index: [records] [file list] [archive download] [unpack] [carry-over and swap]
//        [install_zip] [uninstall and play]
#include "products/product_folder.h"
#include "core/files.h"

#include <fmt/format.h>
#include <zip.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "core/text.h"
#include "game/game_start.h"
#include "core/hash.h"
#include "platform/flush.h"
#include "platform/plain_file.h"
#include "platform/spawn.h"
#include "products/blob_update.h"
#include "products/download.h"
#include "products/work_folders.h"
#include "net/stream.h"

namespace fs = std::filesystem;

// ---- [records]

std::string fs_error(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", path_text(path), ec.message());
}

std::string product_json(const Product& product) {
  nlohmann::ordered_json j;
  j["id"] = product.id;
  j["version"] = product.version;
  j["hash"] = product.hash;
  j["files"] = product.files;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

tl::expected<void, std::string> write_text_file(const fs::path& path, std::string_view bytes) {
  if (auto ec = write_file_atomic(path, bytes)) return tl::unexpected(fs_error(path, ec));
  return {};
}

bool file_row_path_ok(std::string_view path) { return !path.empty() && list_path_ok(path); }

std::optional<std::string> installed_version(const fs::path& folder) {
  const auto read = read_plain_file(folder / ".product.json", kProductRecordLimit);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  try {
    const auto j = nlohmann::json::parse(text);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("version");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- [file list]

tl::expected<FileList, std::string> fetch_file_list(const HttpAgent& client, const Product& product,
                                                    std::string_view host) {
  auto text = fetch_text(client, product.files, host);
  if (!text) return tl::unexpected(text.error());
  auto list = read_file_list_json(*text);
  if (!list) return tl::unexpected(fmt::format("the file list: {}", list.error()));
  if (!list->version.empty() && !product.version.empty() && list->version != product.version) {
    return tl::unexpected(fmt::format("the file list is {}, not {}", list->version, product.version));
  }
  for (const auto& row : list->files) {
    bool hex = row.sha256.size() == 64;
    for (char c : row.sha256) hex = hex && hex_digit_value(c) >= 0;
    if (!file_row_path_ok(row.path) || !hex) {
      return tl::unexpected(fmt::format("the file list: a bad row ({})", row.path));
    }
  }
  return std::move(*list);
}

bool all_files_present(const std::vector<FileRow>& rows, const fs::path& folder) {
  for (const auto& row : rows) {
    if (!file_row_path_ok(row.path)) return false;
    std::error_code ec;
    const fs::path p = folder / utf8_path(row.path);
    const auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return false;
    // A folder has no length to compare: only a file of the row's size counts.
    const auto size = fs::is_regular_file(st) ? fs::file_size(p, ec) : 0;
    if (ec || !fs::is_regular_file(st) || size != row.size) return false;
  }
  return true;
}

namespace {

// ---- [archive download]

constexpr std::string_view kDamaged = "The download is damaged (its hash does not match): try again.";

// Streams the archive into the part file while hashing it. Redirects are followed
// here, unlike every other library request.
tl::expected<void, std::string> download_archive(const HttpAgent& client, const Product& product,
                                                 const std::string& code, const fs::path& part,
                                                 SharedProgress& progress, const Flag& stop) {
  HttpRequest request;
  request.url = product.url;
  if (!code.empty() && product.needs_code == 1) add_access_code_header(request, code);
  auto answer = client.send(request);
  if (!answer) return tl::unexpected(fmt::format("The download: {}", answer.error().text));

  // A host that sends more than the list's size is sending something else: it would
  // fill the disk if nothing stopped it. Below that, only the hash decides.
  StreamChecks checks;
  if (product.size != 0) checks.limit = product.size;
  checks.sha256 = to_lower_ascii(product.hash);
  auto got = stream_to_file(
      *answer, part, checks, [&](std::uint64_t n) { update_progress(progress, [&](Progress& p) { p.bytes_done += n; }); },
      stop.get());
  if (got) return {};
  const StreamError& e = got.error();
  // A stopped or damaged download leaves nothing (nor does any other failure: the
  // install removes the part file however it ends).
  if (e.kind == StreamFailure::Stopped || e.kind == StreamFailure::Mismatch) {
    std::error_code ec;
    fs::remove(part, ec);
  }
  switch (e.kind) {
    case StreamFailure::Stopped: return tl::unexpected(std::string("Stopped."));
    case StreamFailure::Read: return tl::unexpected(fmt::format("The download: {}", e.detail));
    case StreamFailure::Mismatch: return tl::unexpected(std::string(kDamaged));
    default: return tl::unexpected(fmt::format("{}: {}", path_text(part), e.detail));
  }
}

// ---- [unpack]

// The safe form of an archive entry's name: root and drive dropped, "." parts
// dropped, each ".." removes the part before it. None when ".." would climb above
// the top. Both separators count, so a name means the same on every platform.
std::optional<std::string> safe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  bool first = true;
  const bool inside = for_each_path_part(name, [&](std::string_view part) {
    if (first && part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]))) {
      part.remove_prefix(2);  // a drive
    }
    first = false;
    if (part.empty() || part == ".") return true;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      return true;
    }
    parts.push_back(part);
    return true;
  });
  if (!inside) return std::nullopt;
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_code_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

tl::expected<void, std::string> unpack(const fs::path& archive, const fs::path& staging) {
  {
    std::ifstream probe(archive, std::ios::binary);
    if (!probe) return tl::unexpected(fs_error(archive, std::error_code(errno, std::generic_category())));
  }
  int code = 0;
#ifdef _WIN32
  const std::string name = path_text(archive);  // libzip takes UTF-8 names on Windows
#else
  const std::string name = archive.string();
#endif
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(name.c_str(), ZIP_RDONLY, &code));
  if (!za) return tl::unexpected(fmt::format("The zip: {}", zip_code_text(code)));
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  // What each entry says it unpacks to. The whole must fit on the disk before the
  // first byte is written, and an entry may not write more than it said.
  std::vector<std::uint64_t> declared(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)), 0);
  std::uint64_t needed = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      return tl::unexpected(fmt::format("The zip: {}", zip_strerror(za.get())));
    }
    declared[static_cast<std::size_t>(i)] = st.size;
    needed = st.size > UINT64_MAX - needed ? UINT64_MAX : needed + st.size;
  }
  {
    std::error_code ec;
    const fs::path probe = staging.has_parent_path() ? staging.parent_path() : fs::path(".");
    const auto space = fs::space(probe, ec);
    if (!ec && needed > space.available) {
      return tl::unexpected(fmt::format("The zip: it unpacks to {:.1f} MB, but only {:.1f} MB are free",
                                        static_cast<double>(needed) / 1e6,
                                        static_cast<double>(space.available) / 1e6));
    }
  }
  std::vector<char> buffer(1 << 18);
  for (zip_int64_t i = 0; i < count; ++i) {
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry) return tl::unexpected(fmt::format("The zip: {}", zip_strerror(za.get())));
    const std::uint64_t limit = declared[static_cast<std::size_t>(i)];
    const char* raw = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    const std::string_view stored(raw);
    const auto safe = safe_entry_name(stored);
    if (!safe) continue;  // it would land outside the staging folder
    std::error_code ec;
    if (!stored.empty() && is_path_separator(stored.back())) {
      const fs::path dir = staging / utf8_path(*safe);
      fs::create_directories(dir, ec);
      if (ec) return tl::unexpected(fs_error(dir, ec));
      continue;
    }
    if (safe->empty()) continue;  // a name made only of roots and "." parts names no file
    const fs::path target = staging / utf8_path(*safe);
    fs::create_directories(target.parent_path(), ec);
    if (ec) return tl::unexpected(fs_error(target.parent_path(), ec));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return tl::unexpected(fs_error(target, std::error_code(errno, std::generic_category())));
    std::uint64_t written = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (got < 0) return tl::unexpected(fmt::format("{}: {}", *safe, zip_file_strerror(entry.get())));
      if (got == 0) break;
      if (static_cast<std::uint64_t>(got) > limit - written) {
        return tl::unexpected(fmt::format("{}: it unpacks to more than the {} byte(s) the archive gives it (damaged)",
                                          *safe, limit));
      }
      written += static_cast<std::uint64_t>(got);
      out.write(buffer.data(), static_cast<std::streamsize>(got));
      if (!out) return tl::unexpected(fs_error(target, std::error_code(errno, std::generic_category())));
    }
    out.close();
    if (!out) return tl::unexpected(fs_error(target, std::error_code(errno, std::generic_category())));
  }
  return {};
}

}  // namespace

// ---- [carry-over and swap]

tl::expected<void, std::string> carry_player_files(const fs::path& from, const fs::path& to,
                                                   const std::vector<std::string>& listed) {
  const std::set<std::string> names(listed.begin(), listed.end());
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return {};
  for (const auto& rel : list_files(from)) {
    if (names.count(rel) != 0 || rel == ".product.json" || rel == ".files.json") continue;
    const fs::path dest = to / utf8_path(rel);
    if (fs::exists(fs::symlink_status(dest, ec))) continue;  // the product's own file wins
    if (auto placed = place_file(from / utf8_path(rel), dest); !placed) return placed;
  }
  return {};
}

tl::expected<void, std::string> swap_folder(const fs::path& folder, const fs::path& staged, const fs::path& old) {
  std::error_code ec;
  fs::remove_all(old, ec);
  const bool had_folder = fs::exists(fs::symlink_status(folder, ec));
  if (had_folder) {
    fs::rename(folder, old, ec);
    if (ec) {
      const std::string text =
          fmt::format("{}: {} (is the game still running?)", path_text(folder), ec.message());
      std::error_code ignored;
      fs::remove_all(staged, ignored);
      return tl::unexpected(text);
    }
  }
  fs::rename(staged, folder, ec);
  if (ec) {
    const std::string text = fs_error(folder, ec);
    std::error_code ignored;
    if (had_folder) fs::rename(old, folder, ignored);
    fs::remove_all(staged, ignored);
    return tl::unexpected(text);
  }
  fs::remove_all(old, ec);
  return {};
}

void restore_cut_swap(const fs::path& folder) {
  std::error_code ec;
  if (!folder.has_parent_path() || fs::exists(fs::symlink_status(folder, ec))) return;
  const fs::path old = work_path(folder, ".old");
  if (!work_folder_is_own(old, folder)) return;  // another product's folder, not a cut swap
  if (fs::is_directory(fs::symlink_status(old, ec))) fs::rename(old, folder, ec);
}

// ---- [install_zip]

tl::expected<void, std::string> install_zip(const HttpAgent& client, const Product& product, const fs::path& folder,
                                            const std::string& code, std::string_view host, SharedProgress progress,
                                            const Flag& stop) {
  using Fail = tl::unexpected<std::string>;
  if (product.url.empty()) return Fail("Not available yet.");
  if (auto ok = check_url(product.url, host); !ok) return Fail(ok.error());
  if (product.hash.size() != 64) return Fail("The list gives no hash for it: not installed.");
  if (!folder.has_parent_path()) return Fail("no folder");
  if (auto own = work_folders_are_own(folder); !own) return own;
  const fs::path parent = folder.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Fail(fs_error(parent, ec));

  update_progress(progress, [&](Progress& p) {
    p.message = "Downloading…";
    p.bytes_total = product.size;
    p.bytes_done = 0;
  });
  const std::string id = path_text(folder.filename());
  const fs::path part = parent / utf8_path(id + ".zip.part");
  // The part file holds the very space a full disk asks for: no way out of the install
  // leaves it behind.
  struct RemovePart {
    fs::path path;
    ~RemovePart() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } part_guard{part};
  if (auto got = download_archive(client, product, code, part, progress, stop); !got) return got;

  update_progress(progress, [&](Progress& p) { p.message = "Unpacking…"; });
  const fs::path staging = parent / utf8_path(id + ".new");
  fs::remove_all(staging, ec);
  if (auto unpacked = unpack(part, staging); !unpacked) {
    fs::remove_all(staging, ec);
    return unpacked;
  }
  fs::remove(part, ec);
  // The unpacked files reach the disk before the records that name them are written.
  if (auto flushed = flush_file_system(parent); !flushed) {
    fs::remove_all(staging, ec);
    return Fail(fmt::format("{}: {}", path_text(staging), flushed.error()));
  }

  std::vector<std::string> listed;
  if (!product.files.empty()) {
    if (auto list = fetch_file_list(client, product, host)) {
      for (const auto& row : list->files) listed.push_back(row.path);
      if (all_files_present(list->files, staging)) {
        if (auto w = write_text_file(staging / ".files.json", write_file_list_json(*list)); !w) {
          fs::remove_all(staging, ec);
          return w;
        }
      }
    }
  }
  if (auto w = write_text_file(staging / ".product.json", product_json(product)); !w) {
    fs::remove_all(staging, ec);
    return w;
  }

  // The player's saves and settings live in the product folder too: everything the
  // archive and the product's lists do not name is carried over, the same way the
  // blob update carries it, and the old folder is only removed after the swap.
  if (const auto text = read_plain_file(folder / ".files.json", kFileListLimit)) {
    if (auto old_list = read_file_list_json(*text)) {
      for (const auto& row : old_list->files) listed.push_back(row.path);
    }
  }
  if (auto carried = carry_player_files(folder, staging, listed); !carried) {
    fs::remove_all(staging, ec);
    return carried;
  }
  return swap_folder(folder, staging, parent / utf8_path(id + ".old"));
}

// ---- [uninstall and play]

tl::expected<void, std::string> uninstall_product(const fs::path& folder) {
  std::error_code ec;
  const auto st = fs::symlink_status(folder, ec);
  if (!fs::exists(st)) {
    return tl::unexpected(fs_error(folder, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  // Moved aside first: a folder that cannot be moved (a game still running) is left
  // whole instead of half removed, with its records and the player's files. Not to
  // <id>.old, which a job puts back in place of a missing folder.
  const fs::path aside = work_path(folder, ".gone");
  if (auto own = work_folder_is_own(aside, folder); !own) return own;
  fs::remove_all(aside, ec);
  fs::rename(folder, aside, ec);
  if (ec) return tl::unexpected(fs_error(folder, ec));
  fs::remove_all(aside, ec);
  if (ec) return tl::unexpected(fs_error(aside, ec));
  return {};
}

fs::path game_exe_path(const fs::path& folder, const std::string& exe, const LauncherConfig& config) {
  if (!exe.empty()) return folder / utf8_path(exe);
  const std::string dir = config_text(config, {"install_name"}).value_or("Q472");
  const std::string name = config_text(config, {"game_exe", "windows"}).value_or("q472_game");
  return folder / utf8_path(dir) / utf8_path(name);
}

bool exe_stays_inside(std::string_view exe) {
  if (exe.empty()) return true;
  if (is_path_separator(exe.front())) return false;  // a root (or a \\server share)
  return for_each_path_part(exe, [](std::string_view part) {
    // A drive ("C:", "C:x") or a stream name: neither is a plain name in the folder.
    return part != ".." && part.find(':') == std::string_view::npos && part.find('\0') == std::string_view::npos;
  });
}

tl::expected<void, std::string> play_product(const fs::path& folder, const std::string& exe,
                                             const LauncherConfig& config, const std::vector<std::string>& extra) {
  // The list names a program inside the product's own folder; one anywhere else is
  // neither made runnable nor started.
  if (!exe_stays_inside(exe)) return tl::unexpected(fmt::format("{}: not inside the product folder, refused", exe));
  const fs::path program = game_exe_path(folder, exe, config);
  const fs::path cwd = program.has_parent_path() ? program.parent_path() : folder;
  ProcessSpec spec;
  spec.program = program;
  spec.args = game_args(config, extra);
  spec.cwd = cwd;
  make_runnable(program);  // archives carry no file modes: the game must be runnable here
  auto started = spawn_detached(spec);
  if (!started) return tl::unexpected(fmt::format("{} did not start: {}", path_text(program), started.error()));
  return {};
}
