/*
 * Replaces the running launcher's executable with the one named by the product list's own row.
 * update_from_row hashes the executable and, when the hash differs, downloads the row's file to
 * new_path beside it and swaps it in. The worker wrapper stores the outcome, or any thrown text,
 * in the shared slot, and start_library_self_update runs all of this on a detached thread.
 */
#include "products/library_self_update.h"

#include "core/text.h"
#include "core/worker.h"
#include "platform/file_hash.h"
#include "products/download.h"
#include "sync/self_update.h"

namespace q472 {

namespace {

SelfUpdateOutcome update_from_row(const SelfRow& row, const std::string& host, const std::filesystem::path& own,
                                  const HttpAgent& client) {
  SharedProgress progress;
  const Flag stop = make_flag(false);
  const auto own_hash = sha256_file(own);
  // A matching hash, compared against the row's lowercased hash, means there is nothing to do:
  // false is returned before any download. An own file that cannot be hashed counts as different.
  if (own_hash && *own_hash == to_lower_ascii(row.sha256)) return false;
  if (!own.has_filename()) return tl::unexpected(std::string("the launcher's own name"));
  const std::filesystem::path fresh = new_path(own);
  if (auto got = download_to_file(client, row.url, host, "", fresh, row.sha256, row.size, progress, stop); !got) {
    return tl::unexpected(got.error());
  }
  if (auto swapped = swap_in_executable(own, fresh); !swapped) return tl::unexpected(swapped.error());
  return true;
}

}  // namespace

void run_library_self_update_worker(SelfUpdateSlot& result, const std::function<SelfUpdateOutcome()>& update) {
  run_worker(
      [&] {
        SelfUpdateOutcome outcome = update();
        result.update([&](std::optional<SelfUpdateOutcome>& v) { v = std::move(outcome); });
      },
      [&](const std::string& text) { result.replace(tl::unexpected(text)); });
}

void library_self_update(SelfRow row, std::string host, std::filesystem::path own_path, HttpAgent client,
                         SelfUpdateSlot result) {
  run_library_self_update_worker(result, [&] { return update_from_row(row, host, own_path, client); });
}

bool start_library_self_update(SelfRow row, std::string host, std::filesystem::path own_path, HttpAgent client,
                               SelfUpdateSlot result) {
  // A copy is kept for the failure callback, because result itself is moved into the thread's
  // arguments.
  SelfUpdateSlot own = result;
  return start_worker([own](const std::string& why) mutable { own.replace(tl::unexpected(why)); },
                      library_self_update, std::move(row), std::move(host), std::move(own_path), std::move(client),
                      std::move(result));
}

}  // namespace q472
