// Index: [blob worker] [update_by_blobs]
#include "products/blob_update.h"
#include "core/files.h"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "core/text.h"
#include "platform/file_hash.h"
#include "platform/flush.h"
#include "platform/os.h"
#include "platform/plain_file.h"
#include "products/download.h"
#include "products/folder_files.h"
#include "products/product_record.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

// Parts of blobs that earlier launchers left when they died or failed: the product's
// lock keeps every other launcher out, so none of them is still being written.
void remove_part_files(const fs::path& blobs) {
  // A folder that cannot be listed is passed over, and so are parts that will not go.
  std::error_code ec;
  for (auto it = fs::directory_iterator(blobs, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec, rm;
    // Only plain files ending in ".part"; an entry whose type cannot be read counts as no file.
    if (path_text(it->path().filename()).ends_with(".part") && it->is_regular_file(kind_ec)) fs::remove(it->path(), rm);
  }
}

bool plain_file_of_size(const fs::path& p, std::uint64_t size) {
  std::error_code ec;
  // The link itself is looked at, so a symbolic link, even to a file of the right size, never
  // counts as present.
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const auto n = fs::file_size(p, ec);
  return !ec && n == size;
}

}  // namespace

// ---- [blob worker]

void blob_worker(BlobFanOut& shared) {
  try {
    for (;;) {
      // Checked before each blob, so workers stop between blobs once the stop flag or another
      // worker's error is set.
      if (shared.stop && shared.stop->load()) return;
      {
        std::lock_guard lock(shared.error_mutex);
        if (shared.error) return;
      }
      WantedBlob blob;
      {
        std::lock_guard lock(shared.wanted_mutex);
        if (shared.wanted.empty()) return;
        // Taken from the back, as a stack.
        blob = std::move(shared.wanted.back());
        shared.wanted.pop_back();
      }
      const fs::path done = shared.blobs / utf8_path(blob.sha256);
      // A blob already whole under its hash name is not fetched again; its size still counts as
      // done in the progress.
      if (auto have = sha256_file(done); have && *have == blob.sha256) {
        update_progress(shared.progress, [&](Progress& p) { p.bytes_done += blob.size; });
        continue;
      }
      // Named for this process too: a blob folder left by a launcher that died keeps
      // its parts apart from ours until they are cleared.
      const fs::path part = shared.blobs / utf8_path(fmt::format("{}.{}.part", blob.sha256, current_process_id()));
      const std::string url = fmt::format("{}/{}", shared.base_url, blob.sha256);
      std::string last_error;
      bool fetched = false;
      // Up to three tries per blob.
      for (int attempt = 0; attempt < 3 && !fetched; ++attempt) {
        auto got = download_to_file(*shared.client, url, shared.host, shared.code, part, blob.sha256, blob.size,
                                    shared.progress, shared.stop, shared.needs_code);
        if (got) {
          std::error_code ec;
          // The part takes the blob's hash name only after download_to_file succeeded.
          fs::rename(part, done, ec);
          if (!ec) {
            fetched = true;
            break;
          }
          last_error = fs_error(done, ec);
          // The part is removed before the next try.
          fs::remove(part, ec);
        } else {
          last_error = got.error();
          // The host's answer to the code does not change by asking again.
          if (last_error == shared.refusal) break;
        }
        if (shared.stop && shared.stop->load()) return;
      }
      if (!fetched) {
        std::lock_guard lock(shared.error_mutex);
        // Another worker's error may be written over this one, and the last written is reported;
        // every worker stops at its next check.
        shared.error = last_error;
      }
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(shared.error_mutex);
    shared.error = e.what();
  } catch (...) {
    std::lock_guard lock(shared.error_mutex);
    shared.error = "a blob worker failed";
  }
}

// ---- [update_by_blobs]

tl::expected<void, std::string> update_by_blobs(const HttpAgent& client, const Product& product, const fs::path& folder,
                                                const std::string& code, const LibrarySettings& settings,
                                                const FileList& list, SharedProgress progress, const Flag& stop) {
  using Fail = tl::unexpected<std::string>;
  const auto stopped = [&] { return stop && stop->load(); };
  // The blobs, the new and the old folder sit beside the product's: "games/x" gives
  // "games/x.blobs", "games/x.new" and "games/x.old".
  if (!folder.has_parent_path()) return Fail("no folder");
  const fs::path parent = folder.parent_path();
  const std::string id = path_text(folder.filename());
  const fs::path blobs = parent / utf8_path(id + ".blobs");
  const fs::path staging = parent / utf8_path(id + ".new");
  const fs::path old = parent / utf8_path(id + ".old");

  std::optional<FileList> old_list;
  // With the previous install's list a file is kept on its recorded hash and its size alone;
  // without it each file of the right size is hashed.
  if (const auto text = read_plain_file(folder / ".files.json", kFileListLimit)) {
    if (auto parsed = read_file_list_json(*text)) old_list = std::move(*parsed);
  }

  std::set<std::string> keep;
  if (!old_list) {
    std::vector<const FileRow*> present;
    std::uint64_t total = 0;
    // Only files of the right size are hashed, and the progress counts just their bytes.
    for (const auto& row : list.files) {
      if (plain_file_of_size(folder / utf8_path(row.path), row.size)) {
        present.push_back(&row);
        total += row.size;
      }
    }
    update_progress(progress, [&](Progress& p) {
      p.message = "Checking files…";
      p.bytes_total = total;
      p.bytes_done = 0;
    });
    for (const FileRow* row : present) {
      if (stopped()) return Fail("Stopped.");
      // A file that cannot be hashed or differs is not kept and is downloaded.
      if (auto h = sha256_file(folder / utf8_path(row->path)); h && *h == row->sha256) keep.insert(row->path);
      const std::uint64_t n = row->size;
      update_progress(progress, [&](Progress& p) { p.bytes_done += n; });
    }
  } else {
    std::map<std::string, std::string> old_hashes;
    for (const auto& row : old_list->files) old_hashes[row.path] = row.sha256;
    for (const auto& row : list.files) {
      auto it = old_hashes.find(row.path);
      if (it != old_hashes.end() && it->second == row.sha256 &&
          plain_file_of_size(folder / utf8_path(row.path), row.size)) {
        keep.insert(row.path);
      }
    }
  }

  std::vector<WantedBlob> wanted;
  {
    std::set<std::string> seen;
    for (const auto& row : list.files) {
      // Kept paths need no blob, and rows that share a hash need only one: rows a and b both with
      // h1 fetch blobs/h1 once and both are placed from it.
      if (keep.count(row.path) != 0 || !seen.insert(row.sha256).second) continue;
      wanted.push_back({row.sha256, row.size});
    }
  }
  std::error_code ec;
  fs::create_directories(blobs, ec);
  if (ec) return Fail(fs_error(blobs, ec));
  remove_part_files(blobs);
  std::uint64_t wanted_bytes = 0;
  for (const auto& w : wanted) wanted_bytes += w.size;
  update_progress(progress, [&](Progress& p) {
    p.message = fmt::format("Downloading {} file(s)…", wanted.size());
    p.bytes_total = wanted_bytes;
    p.bytes_done = 0;
  });

  BlobFanOut shared;
  shared.client = &client;
  shared.host = settings.host;
  shared.base_url = trim_trailing_slashes(product.blobs_url);
  if (shared.base_url.empty()) shared.base_url = settings.blobs_url;
  if (shared.base_url.empty()) shared.base_url = fmt::format("https://{}/blobs", settings.host);
  shared.code = code;
  shared.needs_code = product.needs_code == 1;
  // The refusal is compared exactly with the workers' errors later on; empty means no answer
  // counts as one.
  shared.refusal = access_code_refusal(shared.needs_code, code, 403).value_or("");
  shared.blobs = blobs;
  shared.progress = progress;
  shared.stop = stop;
  // The stack is taken from its end: reversed, the rows' order comes out first.
  shared.wanted.assign(wanted.rbegin(), wanted.rend());
  {
    // A setting of 0 still starts one worker.
    const std::uint64_t count = std::max<std::uint64_t>(1, settings.blobs_parallel);
    std::vector<std::jthread> workers;
    workers.reserve(count);
    try {
      for (std::uint64_t i = 0; i < count; ++i) workers.emplace_back([&shared] { blob_worker(shared); });
    } catch (const std::system_error&) {
      // Workers that did start take all the blobs between them; only none started fails.
      if (workers.empty()) return Fail("the blob workers did not start");
    }
  }  // every worker has ended here
  if (stopped()) return Fail("Stopped.");
  // The refusal text is given as it is; any other error is wrapped.
  if (shared.error && !shared.refusal.empty() && *shared.error == shared.refusal) return Fail(*shared.error);
  if (shared.error) return Fail(fmt::format("A download failed ({}): try again.", *shared.error));

  update_progress(progress, [&](Progress& p) { p.message = "Installing…"; });
  // Any staging folder from an earlier try is removed first.
  fs::remove_all(staging, ec);
  auto build = [&]() -> tl::expected<void, std::string> {
    // Made up front so that a product whose list has no rows still gets its records.
    std::error_code made;
    fs::create_directories(staging, made);
    if (made) return Fail(fs_error(staging, made));
    for (const auto& row : list.files) {
      if (stopped()) return Fail("Stopped.");
      if (!file_row_path_ok(row.path)) return Fail("a bad path");
      const fs::path dest = staging / utf8_path(row.path);
      // Kept files are copied from the installed folder; the others come from their blob by hash.
      const fs::path src = keep.count(row.path) ? folder / utf8_path(row.path) : blobs / utf8_path(row.sha256);
      if (auto placed = link_or_copy(src, dest); !placed) return placed;
    }
    if (auto carried = carry_player_files(folder, staging, written_files(folder)); !carried) return carried;
    // The blobs and copies reach the disk before the records that name them.
    if (auto flushed = flush_tree(staging); !flushed) return Fail(flushed.error());
    if (auto w = write_text_file(staging / ".files.json", write_file_list_json(list)); !w) return w;
    // The same record as the whole-archive install's: the files the list put there.
    std::vector<std::string> placed;
    std::set<std::string> seen;
    // Each path once, in the list's order.
    for (const auto& row : list.files) {
      if (seen.insert(row.path).second) placed.push_back(row.path);
    }
    const fs::path record = staging / utf8_path(std::string(kLauncherFilesName));
    if (auto w = write_text_file(record, launcher_files_json(product, placed)); !w) return w;
    return write_text_file(staging / ".product.json", product_json(product));
  };
  if (auto built = build(); !built) {
    // On failure staging goes, but the blobs stay, so a new try need not download them again.
    fs::remove_all(staging, ec);
    return built;
  }
  if (auto swapped = swap_folder(folder, staging, old); !swapped) return swapped;
  // The blobs are removed only once the new folder has taken the product's place.
  fs::remove_all(blobs, ec);
  return {};
}

}  // namespace q472
