// [SECTION] small helpers   [SECTION] fetch_blob   [SECTION] one attempt at a job
// [SECTION] the worker loop
#include "sync/download.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "config/config.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/worker.h"
#include "net/stream.h"
#include "platform/os.h"
#include "platform/piece_folder.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 3;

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
                          fs::path(fmt::format(".{}-{}.part", current_process_id(), g_temp_number.fetch_add(1)))
                              .native());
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

// The folders one worker has made or found in this sync: a pack of many files in
// few folders asks the file system about each folder once.
// Keyed by the path's text: a pack asks once per file, and comparing path objects
// walks their parts.
struct FolderCache {
  std::set<fs::path::string_type, std::less<>> known;
  std::error_code ensure(const fs::path& dir) {
    if (dir.empty() || known.count(dir.native())) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) known.insert(dir.native());
    return ec;
  }
};

// ---------------------------------------------------------------- [SECTION] helpers
std::string Job::label() const {
  if (kind == Kind::File) return entry->path;
  return fmt::format("a pack of {} file(s) ({:.1f} MB)", files.size(), static_cast<double>(size) / 1'000'000.0);
}

fs::path sync_temp_file(const fs::path& temp_dir, std::string_view prefix) {
  return temp_dir / fmt::format("{}-{}-{}.part", prefix, current_process_id(), g_temp_number.fetch_add(1));
}

bool is_sync_temp_name(const fs::path& file_name) {
  const std::string name = path_text(file_name);
  return (name.starts_with("file-") || name.starts_with("pack-")) && name.ends_with(".part");
}

// ---------------------------------------------------------------- [SECTION] fetch_blob
namespace {

// Asks for "{blob_base}/{sha256}"; the answer's body is the caller's to stream. A
// body longer than `size` + 1 bytes fails as it is read, with the client's text.
tl::expected<HttpResponse, std::string> request_blob(const HttpAgent& agent, const std::string& blob_base,
                                                     const std::string& token, const Sha256Digest& digest,
                                                     std::uint64_t size) {
  // A digest is letters and digits only; any other text could never match, and it
  // would change the blob's address and the name of a pack's temporary file.
  const std::string sha256 = digest.hex();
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
  return std::move(*resp);
}

// A blob's body must be exactly its size and hash to its name.
StreamChecks blob_checks(const Sha256Digest& sha256, std::uint64_t size) {
  StreamChecks checks;
  checks.size = size;
  checks.sha256 = sha256.hex();
  return checks;
}

// The counter is read under the Progress's own lock: a sum taken before it would let
// a slower worker write an older total over a newer one, and a finished sync could
// then show fewer bytes than it fetched.
void publish_bytes(const std::atomic<std::uint64_t>& counter, SharedProgress& progress) {
  update_progress(progress, [&counter](Progress& p) { p.bytes_done = counter.load(); });
}

// The bytes received are added to `counter` and copied into the Progress.
ByteSink count_into(std::atomic<std::uint64_t>& counter, SharedProgress& progress) {
  return [&counter, &progress](std::uint64_t n) {
    counter.fetch_add(n);
    publish_bytes(counter, progress);
  };
}

// The bytes of a failed attempt do not count.
void take_back(std::atomic<std::uint64_t>& counter, std::uint64_t n, SharedProgress& progress) {
  counter.fetch_sub(n);
  publish_bytes(counter, progress);
}

// A failed stream's text; the bytes it counted are taken off again.
std::string blob_failure(const StreamError& e, std::atomic<std::uint64_t>& counter, SharedProgress& progress) {
  take_back(counter, e.counted, progress);
  return e.kind == StreamFailure::Mismatch ? std::string("its hash did not match") : e.detail;
}

}  // namespace

tl::expected<void, std::string> fetch_blob(const HttpAgent& agent, const std::string& blob_base,
                                           const std::string& token, const Sha256Digest& sha256, std::uint64_t size,
                                           const fs::path& dest, std::atomic<std::uint64_t>& counter,
                                           SharedProgress progress) {
  auto resp = request_blob(agent, blob_base, token, sha256, size);
  if (!resp) return tl::unexpected(std::move(resp.error()));
  auto got = stream_to_file(*resp, dest, blob_checks(sha256, size), count_into(counter, progress), nullptr);
  if (!got) {
    remove_quietly(dest);
    return tl::unexpected(blob_failure(got.error(), counter, progress));
  }
  return {};
}

std::vector<PackPiece>& LateStamps::begin(const std::vector<const Entry*>& entries) {
  const std::lock_guard lock(mutex_);
  Attempt& a = attempts_.emplace_back();
  a.entries = entries;
  a.pieces.resize(entries.size());
  return a.pieces;
}

void LateStamps::apply(const Entry* first, FileStamps& stamps) {
  const std::lock_guard lock(mutex_);
  for (const Attempt& a : attempts_) {
    for (std::size_t i = 0; i < a.pieces.size(); ++i) {
      const PackPiece& p = a.pieces[i];
      if (!p.placed) continue;
      const Entry& e = *a.entries[i];
      // One the flush could not tell is hashed by the last check.
      if (p.facts.known) PlacedStamps{first, &stamps}.note(e, p.facts.stamp, p.facts.id);
    }
  }
  attempts_.clear();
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

tl::expected<void, std::string> attempt_file(const HttpAgent& agent, const fs::path& install, const fs::path& temp_dir,
                                             const std::string& blob_base, const std::string& token,
                                             const Entry& e, std::atomic<std::uint64_t>& counter,
                                             SharedProgress& progress, FolderCache& folders,
                                             const PlacedStamps& placed) {
  if (!list_path_ok(e.path)) return tl::unexpected(std::string("bad path"));
  const fs::path dest = install / utf8_path(e.path);
  if (auto ec = folders.ensure(dest.parent_path())) return tl::unexpected(ec.message());
  folders.ensure(temp_dir);  // a failure shows when the file is made
  const fs::path part = sync_temp_file(temp_dir, "file");
  if (auto r = fetch_blob(agent, blob_base, token, e.sha256, e.size, part, counter, progress); !r) return r;
  const auto stamp = stamp_of(part);
  if (auto r = rename_over(part, dest); !r) {
    remove_quietly(part);
    take_back(counter, e.size, progress);
    return r;
  }
  placed.note(e, stamp);
  if (placed.flushes) {
    placed.flushes->add_file(e.path);
    placed.flushes->add_folder(dest.parent_path());
  }
  return {};
}

namespace {
// A pack attempt's entries wait for the pack's own hash in a PieceFolder; this puts
// the folder's finished file `name` at `to` in one rename, or as rename_over does.
tl::expected<void, std::string> place_piece(const PieceFolder& folder, const std::string& name, const fs::path& to) {
  if (folder.move_out(name, to)) return {};
  return rename_over(folder.path() / name, to);
}

// Entries up to this size are gathered in memory and written with one call once
// whole: most arrive in two chunks, and a file written in pieces costs a call each.
constexpr std::uint64_t kGatheredUpTo = 256 * 1024;
}  // namespace

// A pack holds thousands of entries but only a few are being written at any time:
// the file and the hash of one on its way live in an OpenPiece, and what every entry
// keeps (its PackPiece) is small.
struct OpenPiece {
  std::size_t index = 0;  // in the job's entries
  PieceFolder::File out;  // not open while the entry is gathered
  std::string gathered;   // a small entry's bytes so far
  std::unique_ptr<Sha256> hash;
};

// Cuts a pack's bytes, as they stream, into its wanted entries: each entry's bytes
// are written to a temporary file and hashed on their way. Once the whole pack has
// arrived and matched its own hash, place() checks the entries and renames them into
// place, in list order. The temporary files of one attempt live in a folder of its
// own, and whatever of them is left goes with the cutter.
class PackCutter {
 public:
  PackCutter(const Job& job, const fs::path& temp_dir, const PlacedStamps& placed)
      : job_(job),
        flushes_(placed.flushes),
        prefix_(fmt::format("pack-{}", job.sha256.hex().substr(0, 16))),
        // Workers that each make thousands of files in one shared folder queue on its lock.
        dir_(sync_temp_file(temp_dir, prefix_)),
        late_(placed.flushes && placed.late && flush_tells_facts()),
        pieces_(late_ ? placed.late->begin(job.files) : own_pieces_) {
    if (!late_) own_pieces_.resize(job.files.size());
    by_offset_.reserve(job.files.size());
    for (std::size_t i = 0; i < job.files.size(); ++i) {
      const Entry& e = *job.files[i];
      pieces_[i].inside = e.at <= job.size && e.size <= job.size - e.at;
      if (pieces_[i].inside) by_offset_.push_back(static_cast<std::uint32_t>(i));
    }
    std::stable_sort(by_offset_.begin(), by_offset_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return job.files[a]->at < job.files[b]->at; });
  }
  PackCutter(const PackCutter&) = delete;
  PackCutter& operator=(const PackCutter&) = delete;
  ~PackCutter() {
    try {
      open_.clear();
      for (std::size_t i = 0; i < pieces_.size(); ++i)
        if (pieces_[i].started) dir_.remove(temp_of(i));
    } catch (...) {
      // What is left is a cut-short sync's leftover, which the next sync removes.
    }
    remove_quietly(dir_.path());
  }

  // Starts every entry that begins before the bytes' end (at the end of the pack,
  // `last`: the empty ones there too) and writes each open entry's share of them;
  // entries that end within them are closed.
  tl::expected<void, std::string> take(std::string_view bytes, bool last) {
    const std::uint64_t end = pos_ + bytes.size();
    while (next_ < by_offset_.size() &&
           (job_.files[by_offset_[next_]]->at < end || (last && job_.files[by_offset_[next_]]->at == end))) {
      if (auto r = start_piece(by_offset_[next_++]); !r) return r;
    }
    for (std::size_t k = 0; k < open_.size();) {
      OpenPiece& o = open_[k];
      const Entry& e = *job_.files[o.index];
      const std::uint64_t from = std::max(pos_, e.at);
      const std::uint64_t to = std::min(end, e.at + e.size);
      if (to > from) {
        const std::string_view share = bytes.substr(from - pos_, to - from);
        o.hash->update(share);
        if (!o.out.is_open())
          o.gathered.append(share);
        else if (!o.out.write(share))
          return tl::unexpected(fmt::format("{}: {}", e.path, os_message(errno)));
      }
      if (e.at + e.size <= end) {
        if (auto r = finish_piece(o); !r) return r;
        if (&o != &open_.back()) o = std::move(open_.back());
        open_.pop_back();
      } else {
        ++k;
      }
    }
    pos_ = end;
    return {};
  }

  // Puts the entries in place in list order. The first entry that fails ends it;
  // entries placed before it stay.
  tl::expected<void, std::string> place(const fs::path& install, FolderCache& folders, const PlacedStamps& placed) {
    spare_.clear();
    // A rename from one folder to another takes the file system's one lock for such
    // renames: workers placing at the same time would only spin on it in the kernel.
    std::unique_lock<std::mutex> one_at_a_time;
    if (placed.placing) one_at_a_time = std::unique_lock(*placed.placing);
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      PackPiece& p = pieces_[i];
      const Entry& e = *job_.files[i];
      if (!list_path_ok(e.path)) return tl::unexpected(std::string("bad path"));
      const fs::path dest = install / utf8_path(e.path);
      if (auto ec = folders.ensure(dest.parent_path())) return tl::unexpected(ec.message());
      if (!p.inside || !p.whole) return tl::unexpected(fmt::format("{}: the pack ends before this file", e.path));
      if (!p.matches) return tl::unexpected(fmt::format("{}: its hash did not match in the pack", e.path));
      const std::string temp = temp_of(i);
      // A stamp the flush takes is noted once the flush is over (LateStamps).
      std::optional<fs::file_time_type> stamp;
      if (!p.flushing) stamp = p.facts.known ? p.facts.stamp : stamp_of(dir_.path() / temp);
      if (auto r = place_piece(dir_, temp, dest); !r) return r;
      p.started = false;  // placed: no longer a temporary file
      if (p.flushing)
        p.placed = true;
      else
        placed.note(e, stamp, p.facts.known ? p.facts.id : 0);
      if (flushes_) flushes_->add_folder(dest.parent_path());
    }
    return {};
  }

 private:
  // A piece's temporary file is named by its place in the job, in the attempt's folder.
  std::string temp_of(std::size_t index) const { return fmt::format("{}-{}.part", prefix_, index); }

  tl::expected<void, std::string> start_piece(std::size_t index) {
    OpenPiece piece;
    piece.index = index;
    const Entry& e = *job_.files[index];
    if (e.size <= kGatheredUpTo) {
      piece.gathered.reserve(e.size);
    } else if (auto r = create_piece(piece); !r) {
      return r;
    }
    if (spare_.empty()) {
      piece.hash = std::make_unique<Sha256>();
    } else {
      piece.hash = std::move(spare_.back());
      spare_.pop_back();
    }
    open_.push_back(std::move(piece));
    return {};
  }

  tl::expected<void, std::string> create_piece(OpenPiece& o) {
    pieces_[o.index].started = true;
    o.out = dir_.create(temp_of(o.index));
    if (!o.out.is_open()) return tl::unexpected(fmt::format("{}: {}", job_.files[o.index]->path, os_message(errno)));
    return {};
  }

  tl::expected<void, std::string> finish_piece(OpenPiece& o) {
    PackPiece& p = pieces_[o.index];
    const Entry& e = *job_.files[o.index];
    if (!o.out.is_open()) {
      if (auto r = create_piece(o); !r) return r;
      if (!o.out.write(o.gathered)) return tl::unexpected(fmt::format("{}: {}", e.path, os_message(errno)));
      std::string().swap(o.gathered);
    }
    if (late_) {
      // The flush takes the file's stamp and closes it while the pack goes on.
      p.flushing = true;
      flushes_->add_open(o.out.release(), e.path, &p.facts);
    } else {
      if (const auto facts = o.out.facts()) {
        p.facts.stamp = facts->stamp;
        p.facts.id = facts->id;
        p.facts.known = true;
      }
      if (flushes_)
        flushes_->add_open(o.out.release(), e.path);
      else if (!o.out.close())
        return tl::unexpected(fmt::format("{}: {}", e.path, os_message(errno)));
    }
    p.whole = true;
    p.matches = o.hash->digest_final() == e.sha256;
    o.hash->reset();
    spare_.push_back(std::move(o.hash));
    return {};
  }

  const Job& job_;
  FlushList* const flushes_;
  const std::string prefix_;
  const PieceFolder dir_;
  const bool late_;  // the pieces wait in the sync's LateStamps for their flush
  std::vector<PackPiece> own_pieces_;
  std::vector<PackPiece>& pieces_;
  std::vector<std::uint32_t> by_offset_;       // pieces inside the pack, by where they start
  std::vector<OpenPiece> open_;                // started, not yet whole
  std::vector<std::unique_ptr<Sha256>> spare_;  // hashes of finished pieces, for the next ones
  std::size_t next_ = 0;                       // next in by_offset_ to start
  std::uint64_t pos_ = 0;                      // pack offset of the piece that arrives next
};

// One attempt at a pack: its wanted entries are cut out as it streams and placed
// once it has matched its own hash. A failure removes the temporary files left over.
tl::expected<void, std::string> attempt_pack(const HttpAgent& agent, const fs::path& install, const fs::path& temp_dir,
                                             const std::string& blob_base, const std::string& token, const Job& job,
                                             std::atomic<std::uint64_t>& counter, SharedProgress& progress,
                                             FolderCache& folders, const PlacedStamps& placed) {
  folders.ensure(temp_dir);
  PackCutter cutter(job, temp_dir, placed);
  auto resp = request_blob(agent, blob_base, token, job.sha256, job.size);
  if (!resp) return tl::unexpected(std::move(resp.error()));
  CallbackSink sink([&](std::string_view bytes) { return cutter.take(bytes, false); });
  auto streamed = stream_body(*resp, sink, blob_checks(job.sha256, job.size), count_into(counter, progress), nullptr);
  if (!streamed) return tl::unexpected(blob_failure(streamed.error(), counter, progress));

  // From here the pack's bytes count; a failure takes them off again.
  auto placed_all = cutter.take({}, true).and_then([&] { return cutter.place(install, folders, placed); });
  if (!placed_all) take_back(counter, job.size, progress);
  return placed_all;
}

}  // namespace

// ---------------------------------------------------------------- [SECTION] worker
void download_worker(HttpAgent agent, fs::path install_dir, fs::path temp_dir, std::string blob_base,
                     std::string token, SharedProgress progress, Flag stop, JobStack jobs, ByteCounter counter,
                     ErrorSlot error, PlacedStamps placed, JobAttempt attempt) {
  // The job in hand, for a failure that escapes its attempts: it must reach the error
  // slot, or the sync would go on without the job's files and only notice them missing.
  std::string label;
  try {
    FolderCache folders;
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
      label = job->label();

      tl::expected<void, std::string> result;
      for (int attempt_no = 0; attempt_no < kAttempts; ++attempt_no) {
        try {
          if (attempt)
            result = attempt(*job);
          else
            result = job->kind == Job::Kind::File
                         ? attempt_file(agent, install_dir, temp_dir, blob_base, token, *job->entry, *counter,
                                        progress, folders, placed)
                         : attempt_pack(agent, install_dir, temp_dir, blob_base, token, *job, *counter, progress,
                                        folders, placed);
        } catch (const std::exception& e) {
          result = tl::unexpected(std::string(e.what()));
        }
        if (result) break;
      }

      if (result) {
        const std::uint64_t count = job->file_count();
        update_progress(progress, [&](Progress& p) {
          p.files_done += count;
          push_line(p, fmt::format("got {}", label));
        });
      } else {
        update_progress(progress, [&](Progress& p) { push_line(p, fmt::format("FAILED {}: {}", label, result.error())); });
        error.replace(fmt::format("{}: {}", label, result.error()));
      }
      label.clear();
    }
  } catch (...) {
    // The worker ends; its failure, with the job it held, stops the sync as a failed
    // job's would.
    try {
      const std::string text = current_exception_text();
      const std::string failure = label.empty() ? text : fmt::format("{}: {}", label, text);
      update_progress(progress, [&](Progress& p) { push_line(p, fmt::format("FAILED {}", failure)); });
      error.replace(failure);
    } catch (...) {
      error.replace(std::string("an internal error"));
    }
  }
}

}  // namespace q472
