#pragma once
// Unpacking a product's zip archive while it downloads. A zip is read for certain
// only from its directory at the end, but each entry also comes with a header of its
// own before its bytes, so most of an archive can be unpacked as it arrives, in the
// order of the file. What is unpacked this way lands in the staging folder only; the
// whole-archive install checks the archive's hash and its directory afterwards and
// unpacks whatever the early pass did not (archive_unpack.h).
//
// The download thread calls grown() and finish(); the follower's own two threads
// (one hashes, one unpacks) read the file behind it; result() waits for both.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/flush.h"
#include "products/archive_unpack.h"

namespace q472 {

struct StreamedArchive {
  // The SHA-256 of the whole file (lowercase hex); none when the file could not be
  // read to its end.
  std::optional<std::string> sha256;
  // The entries unpacked (or, for names without a safe form, passed over) before
  // the first that could not be; every one of them is complete in the staging folder.
  std::vector<StreamedEntry> entries;
  // The early pass met a fault (a write that failed, bytes that disagree with their
  // header): what it wrote proves nothing and is to be thrown away.
  bool spoiled = false;
};

class ArchiveFollower {
 public:
  // Follows `archive` (being written from its start) into `staging`, which it creates
  // with its first entry. Threads that cannot start leave the work to the unpack
  // after the download. Each file it finishes goes to `flushed` (when given, with
  // `staging` as its root), so that its flush is under way before the download ends.
  ArchiveFollower(std::filesystem::path archive, std::filesystem::path staging, const std::atomic<bool>* stop,
                  TreeFlush* flushed = nullptr);
  ~ArchiveFollower();
  ArchiveFollower(const ArchiveFollower&) = delete;
  ArchiveFollower& operator=(const ArchiveFollower&) = delete;

  // The file now holds `bytes` from its start (download thread).
  void grown(std::uint64_t bytes);
  // The download ended; `complete`: the file is whole (download thread).
  void finish(bool complete);
  // The unpacker takes no further entry once the one in hand is done: the caller
  // unpacks the rest itself, on every core, instead of waiting for this one thread
  // (any thread; the hash is still taken to the end).
  void hand_over();
  // Waits for both threads; call once, after finish().
  StreamedArchive result();

 private:
  void hash_body();
  void unpack_body();
  // Waits until the file holds `end` bytes; false when it never will (the download
  // ended short, or stopped).
  bool wait_for(std::uint64_t end);

  std::filesystem::path archive_, staging_;
  const std::atomic<bool>* stop_;
  TreeFlush* flushed_;
  // A mutex and condition rather than the atomic's own wait: the Windows build's
  // standard library can miss a wake-up there and leave a follower waiting for good.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::uint64_t> available_{0};  // bytes in the file, bit 63 once ended
  std::atomic<int> state_{0};                // 0 downloading, 1 complete, 2 ended short
  std::atomic<bool> handed_over_{false};
  std::uint64_t woken_at_ = 0;               // the download thread's own
  StreamedArchive out_;
  std::thread hasher_, unpacker_;
};

}  // namespace q472
