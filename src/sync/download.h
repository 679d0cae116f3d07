#pragma once
// The sync's download workers and the blob fetch they (and the self-update) use.
// download_worker runs on the sync's worker threads; fetch_blob on any thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/hash.h"
#include "core/progress.h"
#include "core/slot.h"
#include "records/records.h"
#include "net/http.h"
#include "platform/file_facts.h"
#include "platform/flush.h"

namespace q472 {

// One unit of download work: a single file (fetched as the blob named by its
// SHA-256) or a whole pack with the wanted entries that lie in it. Entries are the
// download list's own, which outlives the sync's workers: a job holds no copies.
struct Job {
  enum class Kind { File, Pack };
  Kind kind = Kind::File;
  const Entry* entry = nullptr;      // File
  Sha256Digest sha256;               // Pack: the pack blob
  std::uint64_t size = 0;            // Pack: the pack blob's size
  std::vector<const Entry*> files;   // Pack: wanted entries, in list order

  static Job file(const Entry& e) {
    Job j;
    j.entry = &e;
    return j;
  }
  static Job pack(Sha256Digest sha, std::uint64_t size, std::vector<const Entry*> files) {
    Job j;
    j.kind = Kind::Pack;
    j.sha256 = std::move(sha);
    j.size = size;
    j.files = std::move(files);
    return j;
  }
  std::uint64_t job_size() const { return kind == Kind::File ? entry->size : size; }
  std::uint64_t file_count() const { return kind == Kind::File ? 1 : files.size(); }
  // "a pack of {} file(s) ({:.1} MB)" or the file's path.
  std::string label() const;
};

// Per list entry, the modification time its file was found or placed with, when
// known, and the file's number in its file system (0 where unknown): the last check
// finds a file still in place by its number in its folder's listing, without a look at
// the file itself. The clock's lowest value stands for no stamp, and a file that
// really carries it is simply taken for one not yet known (fetched, or hashed at the
// last check).
class FileStamps {
 public:
  using Stamp = std::filesystem::file_time_type;
  void reset(std::size_t count) {
    slots_.assign(count, kNone);
    ids_.assign(count, 0);
  }
  std::optional<Stamp> operator[](std::size_t i) const {
    if (slots_[i] == kNone) return std::nullopt;
    return slots_[i];
  }
  std::uint64_t id(std::size_t i) const { return ids_[i]; }
  void set(std::size_t i, std::optional<Stamp> stamp, std::uint64_t id = 0) {
    slots_[i] = stamp.value_or(kNone);
    ids_[i] = stamp ? id : 0;
  }

 private:
  static constexpr Stamp kNone = Stamp::min();
  std::vector<Stamp> slots_;
  std::vector<std::uint64_t> ids_;
};

// One wanted entry of a pack attempt.
struct PackPiece {
  FlushedFacts facts;     // its file's stamp once whole; the flush's to fill when `flushing`
  bool inside = false;    // the entry lies within the pack's bytes
  bool started = false;   // its temporary file exists
  bool whole = false;     // all its bytes were written
  bool matches = false;   // ... and they hash to its sha256
  bool flushing = false;  // its file went to the flush, which takes its stamp
  bool placed = false;    // ... and it was put in place
};

// A pack's files get their stamps from their flush, which may end after the files are
// in place: each attempt's pieces wait here for the flush, and apply() then notes the
// stamps of those placed, attempt by attempt in the order they began, so that a
// retry's stamps win over those of the attempt it replaced. Thread-safe.
class LateStamps {
 public:
  // Room for one attempt's pieces, one per entry, which stays put until the end.
  std::vector<PackPiece>& begin(const std::vector<const Entry*>& entries);
  // Once the flush is over: the placed pieces' stamps into `stamps`.
  void apply(const Entry* first, FileStamps& stamps);

 private:
  struct Attempt {
    std::vector<const Entry*> entries;
    std::vector<PackPiece> pieces;
  };
  std::mutex mutex_;
  std::deque<Attempt> attempts_;
};

// Where the workers note the files they put in place: the modification time and file
// number each was placed with, in the slot of its list entry, so that the sync's last
// check need not hash it again. Every entry belongs to one job alone, so no two
// workers write one slot, and the sync reads them only once all workers have ended.
struct PlacedStamps {
  const Entry* first = nullptr;  // the list's first entry: slots go by place in the list
  FileStamps* stamps = nullptr;
  // Where each file written and each folder it was placed in go, to reach the disk
  // before the record names them; none: nothing is flushed.
  FlushList* flushes = nullptr;
  // Where pack files wait for the stamps their flush takes; none: each is taken
  // before its file is placed.
  LateStamps* late = nullptr;
  // Held while a pack's files are put in place, by one worker at a time.
  std::mutex* placing = nullptr;
  void note(const Entry& e, std::optional<std::filesystem::file_time_type> stamp, std::uint64_t id = 0) const {
    if (stamp) stamps->set(static_cast<std::size_t>(&e - first), *stamp, id);
  }
};

using JobStack = Slot<std::vector<Job>>;
using ErrorSlot = Slot<std::optional<std::string>>;
using ByteCounter = std::shared_ptr<std::atomic<std::uint64_t>>;


// A sync writes its downloads into a temporary folder of its own under the data
// folder, never beside the files, so that no temporary name can be a listed path.
// Names in it: "file-<pid>-<n>.part" and "pack-<first 16 of sha256>-<pid>-<n>.part",
// unique to the process and within it; a pack's is a folder that holds its entries
// while it streams.
std::filesystem::path sync_temp_file(const std::filesystem::path& temp_dir, std::string_view prefix);
// True for a file name that sync_temp_file gives.
bool is_sync_temp_name(const std::filesystem::path& file_name);

// Downloads "{blob_base}/{sha256}" into `dest`, checking its size and SHA-256. The
// bytes received are added to `counter` (and copied into the Progress) as they
// arrive; on any failure the file is removed and the bytes are taken off again.
tl::expected<void, std::string> fetch_blob(const HttpAgent& agent, const std::string& blob_base,
                                           const std::string& token, const Sha256Digest& sha256, std::uint64_t size,
                                           const std::filesystem::path& dest, std::atomic<std::uint64_t>& counter,
                                           SharedProgress progress);

// One attempt at a job in place of the worker's own fetch (tests: one that throws).
using JobAttempt = std::function<tl::expected<void, std::string>(const Job&)>;

// Thread body: takes jobs from the end of the stack until it is empty, the stop
// flag is set or the error slot holds a text; three attempts per job.
// Temporary files go into `temp_dir` (see sync_temp_file); every file placed is
// noted in `placed`. Never throws: whatever ends it early goes into the error slot
// with the label of the job it held. `attempt` empty: the worker's own fetch.
void download_worker(HttpAgent agent, std::filesystem::path install_dir, std::filesystem::path temp_dir,
                     std::string blob_base, std::string token, SharedProgress progress, Flag stop, JobStack jobs,
                     ByteCounter counter, ErrorSlot error, PlacedStamps placed, JobAttempt attempt = {});

}  // namespace q472
