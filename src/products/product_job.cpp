/*
 * Runs one product job to its end. product_job_thread takes the product's lock, waiting for any
 * other launcher, then hands over to install_or_update. That function checks the work folders,
 * repairs a cut swap and picks blobs or the whole archive. Every outcome, a thrown exception
 * included, ends in one final Progress update: done or an error.
 */
#include "products/product_job.h"

#include <fmt/format.h>

#include "products/blob_update.h"
#include "products/folder_files.h"
#include "products/product_folder.h"
#include "products/work_folders.h"
#include "sync/folder_lock.h"

namespace q472 {

void install_or_update(const HttpAgent& client, const Product& product, const std::filesystem::path& folder,
                       const std::string& code, const LibrarySettings& settings, SharedProgress progress,
                       const Flag& stop) {
  tl::expected<void, std::string> outcome;
  try {
    // Checked once, before anything is moved: the cut-swap repair and both roads work
    // in these folders.
    if (auto own = work_folders_are_own(folder); !own) {
      outcome = std::move(own);
    } else {
      restore_cut_swap(folder);
      // Blobs only when the row has a file list and the folder's .product.json reads a version; a
      // fresh folder or a row without a list takes the whole archive.
      if (!product.files.empty() && installed_version(folder)) {
        if (auto list = fetch_file_list(client, product, settings.host)) {
          outcome = update_by_blobs(client, product, folder, code, settings, *list, progress, stop);
        } else {
          // A file list that cannot be fetched or read is no failure: the job notes why and falls
          // back to the archive.
          const std::string line = fmt::format("{}: the whole zip instead", list.error());
          update_progress(progress, [&](Progress& p) { push_line(p, line); });
          outcome = install_zip(client, product, folder, code, settings.host, progress, stop);
        }
      } else {
        outcome = install_zip(client, product, folder, code, settings.host, progress, stop);
      }
    }
  } catch (const std::exception& e) {
    outcome = tl::unexpected(std::string(e.what()));
  } catch (...) {
    outcome = tl::unexpected(std::string("the product job failed"));
  }
  update_progress(progress, [&](Progress& p) {
    if (outcome) {
      p.message = fmt::format("Installed · {}", product.version);
      p.done = true;
    } else {
      // The message is cleared so the error text stands alone.
      p.message.clear();
      p.error = outcome.error();
    }
  });
}

void product_job_thread(HttpAgent client, Product product, std::filesystem::path folder, std::string code,
                        LibrarySettings settings, SharedProgress progress, Flag stop) {
  try {
    // Another launcher on this product: the job waits for it on this thread and says so.
    const auto lock = lock_waiting(product_lock_file(folder), folder, progress, stop);
    if (!lock) {
      // A stop during the wait reads as "Stopped." rather than the lock's own text.
      const std::string text = lock.error().stopped ? std::string("Stopped.") : lock.error().text;
      update_progress(progress, [&](Progress& p) {
        p.message.clear();
        p.error = text;
      });
      return;
    }
    // The lock lives until this returns, so the whole install runs under it.
    install_or_update(client, product, folder, code, settings, progress, stop);
  } catch (...) {
    // install_or_update reports its own failures; nothing may end the process here.
  }
}

}  // namespace q472
