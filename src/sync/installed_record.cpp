#include "sync/installed_record.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/files.h"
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
// Once its bytes are on the disk, `keep` (when given) decides whether it takes its name.
void write_installed(const fs::path& install, const Manifest& manifest, const std::function<bool()>& keep) {
  (void)write_file_atomic(data_dir(install) / "installed.json", [&](std::FILE* out) {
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
}

}  // namespace

std::optional<std::size_t> check_and_record(const fs::path& install, const Manifest& manifest, const Stamps& stamps,
                                            std::uint64_t workers, bool record) {
  auto check = [&] { return first_not_in_place(install, manifest.files, stamps, workers); };
  std::error_code ec;
  fs::create_directories(data_dir(install), ec);
  if (!record) return check();
  std::optional<std::size_t> missing;
  std::exception_ptr check_error;
  std::thread checker;
  try {
    checker = std::thread([&] {
      try {
        missing = check();
      } catch (...) {
        check_error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread for it: the check first, then the record.
    if ((missing = check())) return missing;
    write_installed(install, manifest, nullptr);
    return std::nullopt;
  }
  try {
    write_installed(install, manifest, [&] {
      checker.join();
      return !check_error && !missing;
    });
  } catch (...) {
    if (checker.joinable()) checker.join();
    throw;
  }
  if (checker.joinable()) checker.join();  // the write ended before it asked
  if (check_error) std::rethrow_exception(check_error);
  return missing;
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
