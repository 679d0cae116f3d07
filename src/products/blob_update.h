#pragma once
// The update of an installed product from content-addressed blobs: files that are
// already right stay (as hard links), each missing content is fetched once by a pool
// of blob workers, the player's own files are carried over, and the new folder is
// swapped in through <id>.old with roll-back.
//
// update_by_blobs runs on a product job's thread and joins its workers before it
// returns; the job has made sure the work folders are its own (work_folders.h).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "config/config.h"
#include "core/progress.h"
#include "products/product_list.h"
#include "records/records.h"
#include "net/http.h"

namespace q472 {

tl::expected<void, std::string> update_by_blobs(const HttpAgent& client, const Product& product,
                                                const std::filesystem::path& folder, const std::string& code,
                                                const LibrarySettings& settings, const FileList& list,
                                                SharedProgress progress, const Flag& stop);

// One blob to fetch: its SHA-256 text and size.
struct WantedBlob {
  std::string sha256;
  std::uint64_t size = 0;
};

// What the blob workers of one update share for the length of the fan-out. The stack
// and the error slot each have their own mutex; no worker holds both at once.
struct BlobFanOut {
  const HttpAgent* client = nullptr;
  std::string host;
  std::string base_url;  // without a trailing "/"
  std::string code;
  bool needs_code = false;
  std::string refusal;  // what a 403 reads as, for a product behind the code; else empty
  std::filesystem::path blobs;  // B
  SharedProgress progress;
  Flag stop;

  std::mutex wanted_mutex;
  std::vector<WantedBlob> wanted;  // taken from its end
  std::mutex error_mutex;
  std::optional<std::string> error;
};

// The body of one worker thread.
void blob_worker(BlobFanOut& shared);

}  // namespace q472
