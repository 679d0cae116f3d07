// Index: [installed version] [file list] [archive download] [install_zip]
//        [uninstall and play]
#include "products/product_folder.h"
#include "core/files.h"

#include <fmt/format.h>

#include <memory>
#include <set>
#include <system_error>

#include "core/beside.h"
#include "core/text.h"
#include "products/archive_stream.h"
#include "products/archive_unpack.h"
#include "game/game_start.h"
#include "core/hash.h"
#include "platform/file_hash.h"
#include "platform/flush.h"
#include "platform/plain_file.h"
#include "platform/spawn.h"
#include "products/download.h"
#include "products/folder_files.h"
#include "products/product_record.h"
#include "products/work_folders.h"
#include "net/stream.h"

namespace q472 {

namespace fs = std::filesystem;

// ---- [installed version]

std::optional<std::string> installed_version(const fs::path& folder) { return read_product_record(folder).version; }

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

// Streams the archive into the part file, which the follower unpacks behind it.
// Redirects are followed here, unlike every other library request.
tl::expected<void, std::string> download_archive(const HttpAgent& client, const Product& product,
                                                 const std::string& code, const fs::path& part,
                                                 SharedProgress& progress, const Flag& stop,
                                                 ArchiveFollower& follower) {
  HttpRequest request;
  request.url = product.url;
  const bool sends_code = !code.empty() && product.needs_code == 1;
  if (sends_code) add_access_code_header(request, code);
  auto answer = client.send(request);
  if (!answer) {
    if (auto refused = access_code_refusal(product.needs_code == 1, code, answer.error().status.value_or(0)))
      return tl::unexpected(std::move(*refused));
    return tl::unexpected(fmt::format("The download: {}", answer.error().text));
  }

  // A host that sends more than the list's size is sending something else: it would
  // fill the disk if nothing stopped it. Below that, only the hash decides.
  StreamChecks checks;
  if (product.size != 0) checks.limit = product.size;
  // The hash is taken by the follower, beside the download, where it costs no time.
  std::uint64_t written = 0;
  auto got = stream_to_file(
      *answer, part, checks,
      [&](std::uint64_t n) {
        update_progress(progress, [&](Progress& p) { p.bytes_done += n; });
        written += n;
        follower.grown(written);
      },
      stop.get(), /*kept=*/false);
  follower.finish(got.has_value());
  if (got) return {};
  // Whatever failed, the part file goes with the install's part_guard.
  const StreamError& e = got.error();
  switch (e.kind) {
    case StreamFailure::Stopped: return tl::unexpected(std::string("Stopped."));
    case StreamFailure::Read: return tl::unexpected(fmt::format("The download: {}", e.detail));
    case StreamFailure::Mismatch: return tl::unexpected(std::string(kDamaged));
    default: return tl::unexpected(fmt::format("{}: {}", path_text(part), e.detail));
  }
}

}  // namespace

// ---- [install_zip]

tl::expected<void, std::string> install_zip(const HttpAgent& client, const Product& product, const fs::path& folder,
                                            const std::string& code, std::string_view host, SharedProgress progress,
                                            const Flag& stop) {
  using Fail = tl::unexpected<std::string>;
  if (product.url.empty()) return Fail("Not available yet.");
  if (auto ok = check_url(product.url, host); !ok) return Fail(ok.error());
  if (product.hash.size() != 64) return Fail("The list gives no hash for it: not installed.");
  if (!folder.has_parent_path()) return Fail("no folder");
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
  // The part file holds the very space a full disk asks for, and a staging folder is
  // half an install: no way out of the install leaves either behind. After the swap
  // the staging path names nothing.
  struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  const RemoveOnExit part_guard{part};
  const fs::path staging = parent / utf8_path(id + ".new");
  fs::remove_all(staging, ec);
  const RemoveOnExit staging_guard{staging};
  // Every file unpacked starts its flush at once, while the rest still downloads.
  TreeFlush flushed(staging);
  // Most of the archive is unpacked into the staging folder while it downloads; the
  // staging folder is nobody's product until the hash below matched.
  StreamedArchive early;
  {
    ArchiveFollower follower(part, staging, stop.get(), &flushed);
    if (auto got = download_archive(client, product, code, part, progress, stop, follower); !got) return got;
    // A deflated product inflates slower on one thread than it downloads: what is
    // left when the download ends goes to the unpack below.
    follower.hand_over();
    early = follower.result();
  }
  if (stop && stop->load()) return Fail("Stopped.");

  update_progress(progress, [&](Progress& p) { p.message = "Unpacking…"; });
  if (!early.sha256) {
    auto digest = sha256_file(part);
    if (digest) early.sha256 = std::move(*digest);
  }
  if (!early.sha256 || *early.sha256 != to_lower_ascii(product.hash)) return Fail(std::string(kDamaged));
  if (early.spoiled) {
    fs::remove_all(staging, ec);
    early.entries.clear();
  }
  // Four threads finish what the follower left as fast as eight did (a product of
  // deflated text, timed), at half the memory: each reads the archive's directory for itself.
  auto unpacked = unpack_archive(part, staging, std::nullopt, stop.get(), 4, &early.entries, &flushed);
  if (!unpacked) return Fail(unpacked.error().text);
  // Giving a large archive's space back can take a while (a file system that trims
  // freed blocks does it there and then): it goes on beside the flush.
  Beside drop([&part] {
    std::error_code ignored;
    fs::remove(part, ignored);
  });
  // The unpacked files reach the disk before the records that name them are written.
  auto on_disk = flushed.finish();
  drop.join();
  if (!on_disk) return Fail(on_disk.error());

  if (!product.files.empty()) {
    if (auto list = fetch_file_list(client, product, host)) {
      if (all_files_present(list->files, staging)) {
        if (auto w = write_text_file(staging / ".files.json", write_file_list_json(*list)); !w) return w;
      }
    }
  }
  // What the archive put there, so that the next install knows the player's files from
  // the ones a new version dropped.
  const fs::path record = staging / utf8_path(std::string(kLauncherFilesName));
  if (auto w = write_text_file(record, launcher_files_json(product, *unpacked)); !w) return w;
  if (auto w = write_text_file(staging / ".product.json", product_json(product)); !w) return w;

  // The player's saves and settings live in the product folder too: everything that
  // no install wrote is carried over, the same way the blob update carries it, and
  // the old folder is only removed after the swap.
  if (auto carried = carry_player_files(folder, staging, written_files(folder)); !carried) return carried;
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

}  // namespace q472
