// [SECTION] small helpers   [SECTION] fetch_blob   [SECTION] one attempt at a job
// [SECTION] the worker loop
#include "sync/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "config/config.h"
#include "core/hash.h"
#include "core/text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kAttempts = 3;

std::string os_message(int err) { return std::generic_category().message(err ? err : EIO); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::atomic<std::uint64_t> g_temp_number{0};

// Moves a finished temporary file to its place, replacing a file that is there. A
// destination on another volume (a folder the player linked elsewhere) gets a copy
// beside it first, so the file still appears whole or not at all.
tl::expected<void, std::string> rename_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  if (ec != std::errc::cross_device_link) return tl::unexpected(ec.message());
  fs::path beside = to;
  beside.replace_filename(to.filename().native() +
                          fs::path(fmt::format(".{}.part", g_temp_number.fetch_add(1))).native());
  ec.clear();
  fs::copy_file(from, beside, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(beside, to, ec);
  if (ec) {
    remove_quietly(beside);
    return tl::unexpected(ec.message());
  }
  remove_quietly(from);
  return {};
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] helpers
std::string Job::label() const {
  if (kind == Kind::File) return entry.path;
  return fmt::format("a pack of {} file(s) ({:.1f} MB)", files.size(), static_cast<double>(size) / 1'000'000.0);
}

fs::path part_path(const fs::path& path) {
  fs::path out = path;
  out.replace_filename(path.filename().native() + fs::path(".part").native());
  return out;
}

fs::path sync_temp_file(const fs::path& temp_dir, std::string_view prefix) {
  return temp_dir / fmt::format("{}-{}.part", prefix, g_temp_number.fetch_add(1));
}

bool is_sync_temp_name(const fs::path& file_name) {
  const std::string name = path_text(file_name);
  return (name.starts_with("file-") || name.starts_with("pack-")) && name.ends_with(".part");
}

// ---------------------------------------------------------------- [SECTION] fetch_blob
tl::expected<void, std::string> fetch_blob(const HttpAgent& agent, const std::string& blob_base,
                                           const std::string& token, const std::string& sha256, std::uint64_t size,
                                           const fs::path& dest, std::atomic<std::uint64_t>& counter,
                                           SharedProgress progress) {
  // A digest is letters and digits only; any other text could never match, and it
  // would change the blob's address and the name of a pack's temporary file.
  const bool plain_name = !sha256.empty() && std::all_of(sha256.begin(), sha256.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!plain_name) return tl::unexpected(std::string("its hash did not match"));
  HttpRequest req;
  req.url = fmt::format("{}/{}", blob_base, sha256);
  if (!token.empty()) req.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  auto resp = agent.send(req);
  if (!resp) return tl::unexpected(resp.error().text);
  resp->set_body_limit(size + 1);

  errno = 0;
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  if (!out) return tl::unexpected(os_message(errno));

  std::uint64_t got = 0;
  auto fail = [&](std::string text) -> tl::expected<void, std::string> {
    out.close();
    remove_quietly(dest);
    counter.fetch_sub(got);
    return tl::unexpected(std::move(text));
  };

  Sha256 hash;
  std::vector<char> buf(kChunk);
  for (;;) {
    auto n = resp->read(buf);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    const std::string_view piece(buf.data(), *n);
    hash.update(piece);
    errno = 0;
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return fail(os_message(errno));
    got += *n;
    const std::uint64_t now = counter.fetch_add(*n) + *n;
    update_progress(progress, [now](Progress& p) { p.bytes_done = now; });
  }
  errno = 0;
  out.close();
  if (!out) return fail(os_message(errno));
  if (got != size || hash.hex_final() != sha256) return fail("its hash did not match");
  return {};
}

// ---------------------------------------------------------------- [SECTION] attempts
namespace {

// The temporary file's modification time, which the rename keeps; taken before the
// rename, so that it is this file's even if another name of it is written later.
std::optional<fs::file_time_type> stamp_of(const fs::path& temp) {
  std::error_code ec;
  const auto t = fs::last_write_time(temp, ec);
  if (ec) return std::nullopt;
  return t;
}

void note_placed(std::vector<Placed>& placed, const Entry& e, std::optional<fs::file_time_type> stamp) {
  if (stamp) placed.push_back({e.path, e.sha256, *stamp});
}

tl::expected<void, std::string> attempt_file(const HttpAgent& agent, const fs::path& install, const fs::path& temp_dir,
                                             const std::string& blob_base, const std::string& token,
                                             const Entry& e, std::atomic<std::uint64_t>& counter,
                                             SharedProgress& progress, std::vector<Placed>& placed) {
  if (!list_path_ok(e.path)) return tl::unexpected(std::string("bad path"));
  const fs::path dest = install / utf8_path(e.path);
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return tl::unexpected(ec.message());
  fs::create_directories(temp_dir, ec);  // a failure shows when the file is made
  const fs::path part = sync_temp_file(temp_dir, "file");
  if (auto r = fetch_blob(agent, blob_base, token, e.sha256, e.size, part, counter, progress); !r) return r;
  const auto stamp = stamp_of(part);
  if (auto r = rename_over(part, dest); !r) {
    // The bytes of a failed attempt do not count.
    remove_quietly(part);
    counter.fetch_sub(e.size);
    return r;
  }
  note_placed(placed, e, stamp);
  return {};
}

// Places the pack's entries from the fetched pack file; the first failure ends it.
tl::expected<void, std::string> place_pack_entries(const fs::path& install, const fs::path& temp_dir,
                                                   const fs::path& pack_file, std::uint64_t pack_size,
                                                   const std::vector<Entry>& files, std::vector<Placed>& placed) {
  errno = 0;
  std::ifstream in(pack_file, std::ios::binary);
  if (!in) return tl::unexpected(os_message(errno));
  std::string bytes;
  for (const Entry& e : files) {
    if (!list_path_ok(e.path)) return tl::unexpected(std::string("bad path"));
    const fs::path dest = install / utf8_path(e.path);
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return tl::unexpected(ec.message());

    // The fetched pack has exactly pack_size bytes: an entry outside it fails before
    // anything is allocated for it.
    if (e.at > pack_size || e.size > pack_size - e.at)
      return tl::unexpected(fmt::format("{}: the pack ends before this file", e.path));
    in.clear();
    errno = 0;
    bytes.resize(e.size);
    in.seekg(static_cast<std::streamoff>(e.at));
    if (in) in.read(bytes.data(), static_cast<std::streamsize>(e.size));
    if (!in || static_cast<std::uint64_t>(in.gcount()) != e.size) {
      const std::string why = errno ? os_message(errno) : std::string("the pack ends before this file");
      return tl::unexpected(fmt::format("{}: {}", e.path, why));
    }
    if (hex_digest(bytes) != e.sha256) return tl::unexpected(fmt::format("{}: its hash did not match in the pack", e.path));

    const fs::path part = sync_temp_file(temp_dir, "file");
    {
      errno = 0;
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (out) out.close();
      if (!out) {
        const int err = errno;
        remove_quietly(part);
        return tl::unexpected(os_message(err));
      }
    }
    const auto stamp = stamp_of(part);
    if (auto r = rename_over(part, dest); !r) {
      remove_quietly(part);
      return r;
    }
    note_placed(placed, e, stamp);
  }
  return {};
}

tl::expected<void, std::string> attempt_pack(const HttpAgent& agent, const fs::path& install, const fs::path& temp_dir,
                                             const std::string& blob_base, const std::string& token, const Job& job,
                                             std::atomic<std::uint64_t>& counter, SharedProgress& progress,
                                             std::vector<Placed>& placed) {
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  const fs::path pack_file = sync_temp_file(temp_dir, fmt::format("pack-{}", job.sha256.substr(0, 16)));
  if (auto r = fetch_blob(agent, blob_base, token, job.sha256, job.size, pack_file, counter, progress); !r) return r;
  auto result = place_pack_entries(install, temp_dir, pack_file, job.size, job.files, placed);
  remove_quietly(pack_file);
  if (!result) counter.fetch_sub(job.size);
  return result;
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] worker
void download_worker(HttpAgent agent, fs::path install_dir, fs::path temp_dir, std::string blob_base,
                     std::string token, SharedProgress progress, Flag stop, JobStack jobs, ByteCounter counter,
                     ErrorSlot error, PlacedFiles placed) {
  try {
    for (;;) {
      if (stop->load()) return;
      if (error.copy()) return;
      std::optional<Job> job;
      jobs.update([&](std::vector<Job>& stack) {
        if (stack.empty()) return;
        job = std::move(stack.back());
        stack.pop_back();
      });
      if (!job) return;
      const std::string label = job->label();

      tl::expected<void, std::string> result;
      std::vector<Placed> placed_now;
      for (int attempt = 0; attempt < kAttempts; ++attempt) {
        try {
          result = job->kind == Job::Kind::File
                       ? attempt_file(agent, install_dir, temp_dir, blob_base, token, job->entry, *counter, progress,
                                      placed_now)
                       : attempt_pack(agent, install_dir, temp_dir, blob_base, token, *job, *counter, progress,
                                      placed_now);
        } catch (const std::exception& e) {
          result = tl::unexpected(std::string(e.what()));
        }
        if (result) break;
      }

      if (result) {
        placed.update([&](std::vector<Placed>& all) {
          all.insert(all.end(), std::make_move_iterator(placed_now.begin()), std::make_move_iterator(placed_now.end()));
        });
        const std::uint64_t count = job->file_count();
        update_progress(progress, [&](Progress& p) {
          p.files_done += count;
          push_line(p, fmt::format("got {}", label));
        });
      } else {
        update_progress(progress, [&](Progress& p) { push_line(p, fmt::format("FAILED {}: {}", label, result.error())); });
        error.replace(fmt::format("{}: {}", label, result.error()));
      }
    }
  } catch (...) {
    // A worker that cannot go on ends; the sync reads the error slot and the stop flag.
  }
}
