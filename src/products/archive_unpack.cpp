// Index: [names] [block source] [plan] [workers] [unpack_archive]
#include "products/archive_unpack.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/beside.h"
#include "core/text.h"
#include "net/stream.h"
#include "platform/flush.h"
#include "platform/file_hash.h"

namespace q472 {

namespace fs = std::filesystem;

// ---- [names]

std::optional<std::string> safe_entry_name(std::string_view name) {
  // A NUL would cut the name short wherever it is passed on as a C string, so a name holding one
  // has no safe form at all.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  bool first = true;
  // Each part of the name goes through the lambda in turn; the lambda returns false only for a
  // ".." that finds no part left to remove, and that is what makes the name unsafe.
  const bool inside = for_each_path_part(name, [&](std::string_view part) {
    // Only the first part may carry a drive, so "C:/a/b" keeps "a/b", while a later part such as
    // "d:e" is kept as it stands.
    if (first && part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]))) {
      part.remove_prefix(2);  // a drive
    }
    first = false;
    // Empty parts come from a leading separator or doubled separators, so skipping them drops the
    // root: "/etc//x" gives "etc/x".
    if (part.empty() || part == ".") return true;
    // Each ".." pops the part before it: "a/b/../c" gives "a/c", while "a/../../b" empties the
    // list at the first ".." and fails at the second.
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      return true;
    }
    parts.push_back(part);
    return true;
  });
  if (!inside) return std::nullopt;
  std::string out;
  // Parts are joined with "/" whichever separator the stored name used, and a name of only roots,
  // "." or balanced ".." gives the empty string, which make_plan treats as naming no file.
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

namespace {

std::string fs_text(const fs::path& path, int err) { return fmt::format("{}: {}", path_text(path), os_message(err)); }

// ---- [block source]

// The archive as libzip sees it, read in blocks of 256 KiB: libzip asks for a few KiB
// at a time and seeks before each entry, which on the plain file source costs a
// system call per ask. Each thread has its own, so no read waits for another's seek.
class BlockSource {
 public:
  static constexpr std::size_t kBlock = 1 << 18;

  BlockSource(fs::path path, std::uint64_t size) : path_(std::move(path)), size_(size) { zip_error_init(&error_); }
  ~BlockSource() { zip_error_fini(&error_); }
  BlockSource(const BlockSource&) = delete;
  BlockSource& operator=(const BlockSource&) = delete;

  // libzip calls in through a C function pointer, so no exception may cross it; one escaping
  // handle (such as a failed allocation of the block) becomes a memory error and -1.
  static zip_int64_t call(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    try {
      return static_cast<BlockSource*>(self)->handle(data, len, cmd);
    } catch (...) {
      zip_error_set(&static_cast<BlockSource*>(self)->error_, ZIP_ER_MEMORY, 0);
      return -1;
    }
  }

 private:
  zip_int64_t fail(int ze, int se) {
    zip_error_set(&error_, ze, se);
    return -1;
  }

  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        // Reopening sets the position to the start and empties the cached block, so the first read
        // after an open always loads from the file.
        in_.open(path_, std::ios::binary);
        if (!in_) return fail(ZIP_ER_OPEN, errno);
        pos_ = 0;
        block_len_ = 0;
        return 0;
      case ZIP_SOURCE_READ: return read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE:
        in_.close();
        return 0;
      case ZIP_SOURCE_SEEK: {
        // The helper turns libzip's offset and origin into an absolute position against size_ and
        // sets error_ when it falls outside; only pos_ moves here, and the next read decides
        // whether the cached block still covers it.
        const zip_int64_t to = zip_source_seek_compute_offset(pos_, size_, data, len, &error_);
        if (to < 0) return -1;
        pos_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(pos_);
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL, 0);
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // The size is the one given at construction; the file is not asked again, so every reader
        // of one archive sees the same length.
        st->size = size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, len);
      // Once the source exists libzip owns the reader and deletes it through this command, which
      // is why open_zip deletes it itself only when the source was never made.
      case ZIP_SOURCE_FREE: delete this; return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default: return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t read(char* out, zip_uint64_t len) {
    zip_uint64_t done = 0;
    while (done < len && pos_ < size_) {
      // A read outside the cached block reloads it from pos_: with a block at 0 holding 262144
      // bytes, a read at 262144 loads a new block starting there.
      if (pos_ < block_at_ || pos_ >= block_at_ + block_len_) {
        if (block_.empty()) block_.resize(kBlock);
        // The last block is shorter: with size_ 300000 and pos_ 262144 it asks for 37856 bytes.
        const std::uint64_t want = std::min<std::uint64_t>(kBlock, size_ - pos_);
        // A short read leaves the end-of-file flag set, and seekg does nothing on a stream with
        // its flags set, so they are cleared first.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(pos_));
        errno = 0;
        in_.read(block_.data(), static_cast<std::streamsize>(want));
        block_at_ = pos_;
        block_len_ = static_cast<std::size_t>(in_.gcount());
        // Nothing read while pos_ is still below size_ means the file is shorter than it was said
        // to be or failed; the stream need not set errno, so EIO is reported then.
        if (block_len_ == 0) return fail(ZIP_ER_READ, errno ? errno : EIO);
      }
      const std::size_t at = static_cast<std::size_t>(pos_ - block_at_);
      // A request crossing the block end takes what this block holds and loops to load the next
      // one.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len - done, block_len_ - at));
      std::memcpy(out + done, block_.data() + at, n);
      done += n;
      pos_ += n;
    }
    // Fewer bytes than asked come back only at size_, and zero there tells libzip the data has
    // ended.
    return static_cast<zip_int64_t>(done);
  }

  fs::path path_;
  std::uint64_t size_;
  std::ifstream in_;
  std::vector<char> block_;
  std::uint64_t block_at_ = 0;
  std::size_t block_len_ = 0;
  std::uint64_t pos_ = 0;
  zip_error_t error_;
};

struct ZipCloser {
  // The archive is only read, so it is closed without writing anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The archive opened for one thread, or the reader's text.
tl::expected<Zip, std::string> open_zip(const fs::path& archive, std::uint64_t size) {
  zip_error_t error;
  zip_error_init(&error);
  auto* reader = new BlockSource(archive, size);
  zip_source_t* src = zip_source_function_create(&BlockSource::call, reader, &error);
  if (src == nullptr) {
    delete reader;
  } else if (zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error)) {
    zip_error_fini(&error);
    return Zip(za);
  } else {
    zip_source_free(src);  // frees the reader too
  }
  std::string text = fmt::format("The zip: {}", zip_error_strerror(&error));
  zip_error_fini(&error);
  return tl::unexpected(std::move(text));
}

// ---- [plan]

enum class Kind {
  Skip,    // no safe name, or a name that names no file: opened, never written
  Folder,  // made before the threads start
  Check,   // a later entry has the same name: read through for its checks, not written
  File,
};

struct Entry {
  zip_uint64_t index;
  Kind kind;
  std::string name;  // the safe name
  // The unpacked size from the directory: the space check adds these, and unpack_entry refuses an
  // entry that unpacks to more.
  std::uint64_t size;
  bool done = false;  // unpacked while the archive downloaded
};

// Consecutive entries read by one thread, so that its blocks are read once.
struct Run {
  // Positions [first, end) in Plan::entries; bytes adds, for each entry, the larger of its packed
  // and unpacked size.
  std::size_t first, end;
  std::uint64_t bytes;
};

struct Plan {
  std::vector<Entry> entries;
  std::vector<Run> runs;  // largest first, so the last to start are the short ones
  std::set<std::string> folders;
  // The unpacked bytes still to write, leaving out entries the early pass did; an overflow holds
  // it at UINT64_MAX, which no free space can meet.
  std::uint64_t needed = 0;
};

// How many of the archive's first entries the early pass read, as the directory
// describes them: the same name, method, sizes and checksum, in the same order.
std::size_t streamed_prefix(zip_t* za, const std::vector<StreamedEntry>& early) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  std::size_t i = 0;
  // The count stops at the first disagreement, so only an unbroken run from the archive's start
  // counts, and never more than the directory has entries.
  for (; i < early.size() && static_cast<zip_int64_t>(i) < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Raw names and raw stat on both sides, so no change of encoding can make equal stored names
    // differ.
    const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (raw == nullptr || zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) != 0) break;
    const StreamedEntry& e = early[i];
    // An entry whose directory leaves any of the four facts unknown ends the match, since its
    // early copy cannot be checked against it.
    const auto all = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if ((st.valid & all) != all || e.raw_name != raw || e.size != st.size || e.packed_size != st.comp_size ||
        e.crc != st.crc || e.method != st.comp_method) {
      break;
    }
  }
  return i;
}

tl::expected<Plan, std::string> make_plan(zip_t* za, std::size_t done) {
  Plan plan;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  std::unordered_map<std::string, std::size_t> last_file;
  std::vector<std::uint64_t> packed;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    // Without a known unpacked size neither the space check nor the per-entry limit could be kept,
    // so the whole plan fails.
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      return tl::unexpected(fmt::format("The zip: {}", zip_strerror(za)));
    }
    // With no packed size the unpacked one is used, which only weighs the run.
    packed.push_back((st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : st.size);
    Entry e{index, Kind::Skip, {}, st.size, index < done};
    if (!e.done) plan.needed = st.size > UINT64_MAX - plan.needed ? UINT64_MAX : plan.needed + st.size;
    const char* raw = zip_get_name(za, index, 0);
    const auto safe = raw ? safe_entry_name(raw) : std::nullopt;
    if (safe) {
      const std::string_view stored(raw);
      e.name = *safe;
      // A folder is told by the stored name's last character, since the safe form has already
      // dropped a trailing separator.
      if (!stored.empty() && is_path_separator(stored.back())) {
        e.kind = Kind::Folder;
        plan.folders.insert(e.name);
      } else if (!e.name.empty()) {
        e.kind = Kind::File;
        // Unpacked one after another, the last entry of a name would win: it still
        // does, and the ones before it are only checked.
        if (auto [it, fresh] = last_file.try_emplace(e.name, plan.entries.size()); !fresh) {
          plan.entries[it->second].kind = Kind::Check;
          it->second = plan.entries.size();
        }
        // Each file's parent goes into the set so that workers never make folders; "a/b/c" adds
        // "a/b", and create_directories makes "a" with it.
        if (const auto slash = e.name.rfind('/'); slash != std::string::npos) {
          plan.folders.insert(e.name.substr(0, slash));
        }
      }
    }
    plan.entries.push_back(std::move(e));
  }
  constexpr std::uint64_t kRunBytes = 8 << 20;
  // Runs begin after the entries the early pass did, so those are never handed to a worker.
  for (std::size_t i = std::min(done, plan.entries.size()); i < plan.entries.size();) {
    Run run{i, i, 0};
    // A run takes its first entry whatever its size, then adds entries while it is under 8 MiB:
    // entries of 3, 3 and 3 MiB make one run of 9 MiB, and one of 20 MiB makes a run on its own.
    while (run.end < plan.entries.size() && (run.end == i || run.bytes < kRunBytes)) {
      run.bytes += std::max(packed[run.end], plan.entries[run.end].size);
      ++run.end;
    }
    plan.runs.push_back(run);
    i = run.end;
  }
  // The stable sort keeps archive order among runs of equal weight.
  std::stable_sort(plan.runs.begin(), plan.runs.end(), [](const Run& a, const Run& b) { return a.bytes > b.bytes; });
  return plan;
}

// ---- [workers]

struct Shared {
  // The plan and staging are held by reference, so both must outlive every worker; unpack_planned
  // joins them all before it returns.
  Shared(const Plan& p, const fs::path& s, const std::atomic<bool>* f, TreeFlush* t)
      : plan(p), staging(s), stop(f), flushed(t) {}

  const Plan& plan;
  const fs::path& staging;
  const std::atomic<bool>* stop;
  TreeFlush* flushed;
  // Workers take run indices by fetch_add, so each run goes to one worker only.
  std::atomic<std::size_t> next_run{0};
  std::atomic<bool> over{false};
  std::mutex mutex;
  std::optional<std::pair<std::size_t, std::string>> failure;  // entry position, text

  bool stopped() const { return stop != nullptr && stop->load(); }
  void fail(std::size_t at, std::string text) {
    {
      std::lock_guard lock(mutex);
      // The text of the earliest entry position is kept: reports for entries 40 and 12 leave 12's,
      // and a failure given position 0 (an archive that did not open, an exception) outranks any
      // entry.
      if (!failure || at < failure->first) failure.emplace(at, std::move(text));
    }
    // Set even when the text was not kept, so that every worker stops at its next check.
    over = true;
  }
};

// Copies one entry into its file. Empty result: done.
std::optional<std::string> unpack_entry(zip_t* za, const Entry& e, Shared& shared, std::vector<char>& buffer) {
  // Every entry is opened first, Skip and Folder too, so one the reader cannot open fails the
  // unpack even when nothing would be written for it.
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za, e.index, 0));
  if (!in) return fmt::format("The zip: {}", zip_strerror(za));
  if (e.kind == Kind::Skip || e.kind == Kind::Folder) return std::nullopt;
  OutFile out;
  const fs::path target = shared.staging / utf8_path(e.name);
  // A Check entry gets no file: its bytes are still read to the end, so the reader checks them,
  // but they are dropped.
  if (e.kind == Kind::File) {
    out = open_for_writing(target);
    if (!out) return fs_text(target, errno);
  }
  std::uint64_t written = 0;
  WritebackPacer pacer;
  for (;;) {
    // An empty text records nothing: the caller sees the stop flag or another worker's failure.
    if (shared.stopped() || shared.over.load()) return std::string();  // the caller knows why
    const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
    if (got < 0) return fmt::format("{}: {}", e.name, zip_file_strerror(in.get()));
    if (got == 0) break;
    // Compared with what is left rather than adding, so nothing overflows: with size 100 and 96
    // written, 8 more bytes exceed the 4 left and the entry is damaged.
    if (static_cast<std::uint64_t>(got) > e.size - written) {
      return fmt::format("{}: it unpacks to more than the {} byte(s) the archive gives it (damaged)", e.name, e.size);
    }
    written += static_cast<std::uint64_t>(got);
    if (out && !write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return fs_text(target, errno);
    }
    if (out) pacer.wrote(out.get(), static_cast<std::uint64_t>(got));
  }
  if (out && !close_file(out)) return fs_text(target, errno);
  // A file goes to the flush only once it is closed without error, and Check entries, having no
  // file, never do.
  if (out && shared.flushed) shared.flushed->add_file(e.name);
  return std::nullopt;
}

void work(zip_t* za, Shared& shared) {
  // One 128 KiB buffer per thread, reused for each of its entries.
  std::vector<char> buffer(1 << 17);
  for (;;) {
    const std::size_t r = shared.next_run.fetch_add(1);
    if (r >= shared.plan.runs.size()) return;
    const Run& run = shared.plan.runs[r];
    for (std::size_t i = run.first; i < run.end; ++i) {
      if (shared.stopped() || shared.over.load()) return;
      if (shared.plan.entries[i].done) continue;
      if (auto failed = unpack_entry(za, shared.plan.entries[i], shared, buffer)) {
        // Any unfinished entry ends this thread's work, not only its run; a failure text is
        // recorded, an empty one (stop or another's failure) is not.
        if (!failed->empty()) shared.fail(i, std::move(*failed));
        return;
      }
    }
  }
}

tl::expected<void, std::string> unpack_planned(const fs::path& archive, std::uint64_t archive_size, Zip first,
                                               const Plan& plan, const fs::path& staging,
                                               const std::atomic<bool>* stop, unsigned threads, TreeFlush* flushed) {
  // Folders first, on this thread: the workers then only create files, and a folder
  // entry that names nothing else still comes into being.
  for (const auto& folder : plan.folders) {
    // The set gives each folder once, in sorted order, so a parent comes before its children.
    const fs::path dir = staging / utf8_path(folder);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(dir), ec.message()));
  }
  // Top-level files add no folder to the set, so staging itself must still be made for them.
  if (plan.folders.empty() && std::any_of(plan.entries.begin(), plan.entries.end(),
                                          [](const Entry& e) { return e.kind == Kind::File; })) {
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return tl::unexpected(fmt::format("{}: {}", path_text(staging), ec.message()));
  }

  Shared shared(plan, staging, stop, flushed);
  // One per hardware thread, from 1 to 8; a count of 0 from hardware_concurrency gives 1.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // No more threads than runs: 8 cores and 3 runs give 3 threads, this one included, and no runs
  // still leave this thread.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(plan.runs.size(), 1)));
  std::vector<std::thread> pool;
  auto body = [&] {
    try {
      // Each extra thread opens the archive again with a reader of its own; this thread uses
      // `first`.
      auto za = open_zip(archive, archive_size);
      if (!za) {
        shared.fail(0, za.error());
        return;
      }
      work(za->get(), shared);
    } catch (const std::exception& e) {
      shared.fail(0, fmt::format("The zip: {}", e.what()));
    } catch (...) {
      shared.fail(0, "The zip: unpacking failed");
    }
  };
  // Counting from 1, since the calling thread is the first worker.
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(body);
    } catch (const std::system_error&) {
      break;  // fewer threads share the work
    }
  }
  try {
    work(first.get(), shared);
  } catch (const std::exception& e) {
    shared.fail(0, fmt::format("The zip: {}", e.what()));
  } catch (...) {
    shared.fail(0, "The zip: unpacking failed");
  }
  for (auto& t : pool) t.join();
  // A stop comes first: it makes workers return without recording anything.
  if (shared.stopped()) return tl::unexpected(std::string("Stopped."));
  if (shared.failure) return tl::unexpected(std::move(shared.failure->second));
  return {};
}

tl::expected<std::vector<std::string>, std::string> unpack_whole(const fs::path& archive, const fs::path& staging,
                                                                 const std::atomic<bool>* stop, unsigned threads,
                                                                 const std::vector<StreamedEntry>* early,
                                                                 TreeFlush* flushed) {
  std::uint64_t size = 0;
  {
    // Opened at its end, so tellg gives the archive's size.
    std::ifstream probe(archive, std::ios::binary | std::ios::ate);
    if (!probe) return tl::unexpected(fs_text(archive, errno));
    size = static_cast<std::uint64_t>(probe.tellg());
  }
  // This opening reads the directory for the plan and then serves the calling thread as its
  // reader.
  auto za = open_zip(archive, size);
  if (!za) return tl::unexpected(za.error());
  std::size_t done = 0;
  if (early != nullptr && !early->empty()) {
    done = streamed_prefix(za->get(), *early);
    // The directory tells another story than the entries' own headers: it is the one
    // believed, and nothing of the early pass is kept.
    if (done < early->size()) {
      std::error_code ignored;
      // Files written by the early pass are removed, whatever removing fails on, and every entry
      // is unpacked again.
      fs::remove_all(staging, ignored);
      done = 0;
    }
  }
  auto plan = make_plan(za->get(), done);
  if (!plan) return tl::unexpected(plan.error());
  // Nothing to install: no staging folder, no records of an empty product over the old one.
  if (plan->folders.empty() &&
      std::none_of(plan->entries.begin(), plan->entries.end(), [](const Entry& e) { return e.kind == Kind::File; })) {
    // Folders alone are enough to install; only no folder and no file give this failure.
    return tl::unexpected(std::string("the archive is empty"));
  }
  // The whole must fit on the disk before the first byte is written.
  {
    std::error_code ec;
    // The space is asked of staging's parent, since staging may not exist yet; when the question
    // fails the check is passed over.
    const fs::path probe = staging.has_parent_path() ? staging.parent_path() : fs::path(".");
    const auto space = fs::space(probe, ec);
    // Needing 5000000000 bytes with 2000000000 free reads "5000.0 MB, but only 2000.0 MB are
    // free".
    if (!ec && plan->needed > space.available) {
      return tl::unexpected(fmt::format("The zip: it unpacks to {:.1f} MB, but only {:.1f} MB are free",
                                        static_cast<double>(plan->needed) / 1e6,
                                        static_cast<double>(space.available) / 1e6));
    }
  }
  if (auto done = unpack_planned(archive, size, std::move(*za), *plan, staging, stop, threads, flushed); !done) {
    return tl::unexpected(std::move(done.error()));
  }
  std::vector<std::string> files;
  // Only File entries are listed, and each name once, since earlier entries of the same name
  // became Check.
  for (const auto& e : plan->entries) {
    if (e.kind == Kind::File) files.push_back(e.name);
  }
  return files;
}

}  // namespace

// ---- [unpack_archive]

tl::expected<std::vector<std::string>, UnpackFailure> unpack_archive(const fs::path& archive, const fs::path& staging,
                                                 const std::optional<std::string>& sha256,
                                                 const std::atomic<bool>* stop, unsigned threads,
                                                 const std::vector<StreamedEntry>* early, TreeFlush* flushed) {
  // The hash reads the archive from the page cache beside the unpack, instead of
  // holding up the download that wrote it.
  std::optional<tl::expected<std::string, std::string>> digest;
  std::optional<Beside> hasher;
  if (sha256) {
    // digest is written only by this task and read only after the join below.
    hasher.emplace([&] {
      try {
        digest = sha256_file(archive);
      } catch (...) {
        digest = tl::unexpected(std::string("hashing failed"));
      }
    });
  }
  tl::expected<std::vector<std::string>, std::string> done;
  try {
    // An exception from the unpack becomes its failure text, so the hasher is still joined and
    // staging still removed.
    done = unpack_whole(archive, staging, stop, threads, early, flushed);
  } catch (const std::exception& e) {
    done = tl::unexpected(fmt::format("The zip: {}", e.what()));
  }
  // The hash is waited for even when the unpack failed, before digest is read or staging removed.
  if (hasher) hasher->join();
  const bool stopped = stop != nullptr && stop->load();
  // With a hash asked for, a digest that is absent, that failed or that differs all count as
  // damaged.
  const bool damaged = sha256 && (!digest || !*digest || **digest != *sha256);
  if (done && !stopped && !damaged) return std::move(*done);
  std::error_code ignored;
  // Any failure removes staging, including what the early pass put there.
  fs::remove_all(staging, ignored);
  // A stop outranks a damaged archive, which outranks the unpack's own failure.
  if (stopped) return tl::unexpected(UnpackFailure{UnpackFailure::Stopped, "Stopped."});
  // A hash that cannot be read proves nothing either way: it is damaged too.
  if (damaged) return tl::unexpected(UnpackFailure{UnpackFailure::Damaged, digest && !*digest ? digest->error() : ""});
  return tl::unexpected(UnpackFailure{UnpackFailure::Failed, std::move(done.error())});
}

}  // namespace q472
