#include "sync/installed_record.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/files.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/flush.h"
#include "platform/plain_file.h"
#include "sync/file_check.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

using Stamps = FileStamps;

// Writes installed.json whole or not at all, so a crash never leaves half a record;
// in pieces as it is made, so the list's text is never held whole beside the list.
// Once its bytes are on the disk, `keep` (when given) decides whether it takes its name;
// then its name is flushed too, before anything may count on the record.
// The error is the file system's text.
std::optional<std::string> write_installed(const fs::path& install, const Manifest& manifest,
                                           const std::function<bool()>& keep) {
  const fs::path data = data_dir(install);
  std::error_code written = write_file_atomic(data / "installed.json", [&](std::FILE* out) {
    std::error_code failed;
    write_manifest_json_pieces(manifest, [&](std::string_view piece) {
      if (!failed && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
        failed = std::error_code(errno, std::generic_category());
    });
    if (!keep) return failed;
    if (!failed) failed = flush_file(out);
    if (!keep()) return std::make_error_code(std::errc::operation_canceled);
    return failed;
  });
  if (written) return written.message();
  if (auto flushed = flush_folder(data); !flushed) return flushed.error();
  return std::nullopt;
}

std::string record_error_text(const fs::path& install, const std::string& why) {
  return fmt::format("{}: {}", path_text(data_dir(install) / "installed.json"), why);
}

}  // namespace

RecordOutcome check_and_record(const fs::path& install, const Manifest& manifest, const Stamps& stamps,
                               std::uint64_t workers, bool record) {
  auto check = [&] { return first_not_in_place(install, manifest.files, stamps, workers); };
  RecordOutcome out;
  std::error_code ec;
  fs::create_directories(data_dir(install), ec);
  if (!record) {
    out.missing = check();
    return out;
  }
  std::exception_ptr check_error;
  std::thread checker;
  try {
    checker = std::thread([&] {
      try {
        out.missing = check();
      } catch (...) {
        check_error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread for it: the check first, then the record.
    if ((out.missing = check())) return out;
    if (auto failed = write_installed(install, manifest, nullptr)) out.unrecorded = record_error_text(install, *failed);
    return out;
  }
  std::optional<std::string> written;
  try {
    written = write_installed(install, manifest, [&] {
      checker.join();
      return !check_error && !out.missing;
    });
  } catch (...) {
    if (checker.joinable()) checker.join();
    throw;
  }
  if (checker.joinable()) checker.join();  // the write ended before it asked
  if (check_error) std::rethrow_exception(check_error);
  // A record held back by a failed check is no failure of its own.
  if (written && !out.missing) out.unrecorded = record_error_text(install, *written);
  return out;
}

fs::path update_marker_file(const fs::path& install) { return data_dir(install) / "update-under-way"; }

bool update_unfinished(const fs::path& install) {
  // Anything at the marker's name counts: only a sync that ended well takes it away.
  std::error_code ec;
  const auto st = fs::symlink_status(update_marker_file(install), ec);
  return !ec && st.type() != fs::file_type::not_found;
}

tl::expected<void, std::string> mark_update_under_way(const fs::path& install, const Manifest& manifest) {
  const fs::path data = data_dir(install);
  const fs::path marker = update_marker_file(install);
  auto failed = [&](const std::string& why) {
    return tl::unexpected(fmt::format("{}: {}", path_text(marker), why));
  };
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return failed(ec.message());
  // The build it was going to: for whoever looks into the folder.
  if (auto written = write_file_atomic(marker, fmt::format("build {} ({})\n", manifest.name, manifest.build)))
    return failed(written.message());
  // Its name on the disk before the first file of the game changes.
  if (auto flushed = flush_folder(data); !flushed) return failed(flushed.error());
  return {};
}

tl::expected<void, std::string> clear_update_marker(const fs::path& install) {
  const fs::path marker = update_marker_file(install);
  std::error_code ec;
  fs::remove(marker, ec);
  if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(marker), ec.message()));
  return {};
}

PreviousState read_previous_state(const fs::path& install, const Manifest& manifest) {
  PreviousState out;
  const auto text = read_plain_file(data_dir(install) / "installed.json", kInstalledFileLimit);
  if (!text) return out;
  // Compared piece by piece as it is written: the list's text is never made whole.
  std::size_t at = 0;
  out.is_this_list = true;
  write_manifest_json_pieces(manifest, [&](std::string_view piece) {
    const std::string_view have = std::string_view(*text).substr(std::min(at, text->size()), piece.size());
    if (have != piece) out.is_this_list = false;
    at += piece.size();
  });
  out.is_this_list = out.is_this_list && at == text->size();
  if (out.is_this_list) {
    out.build = manifest.build;
    return out;
  }
  if (auto previous = read_manifest_json(*text)) {
    out.build = previous->build;
    out.paths.emplace();
    out.paths->reserve(previous->files.size());
    for (Entry& e : previous->files) out.paths->push_back(std::move(e.path));
  }
  return out;
}

}  // namespace q472
