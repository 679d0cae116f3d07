// POSIX form of platform/flush.h.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#ifdef Q472_HAS_URING
#include <liburing.h>
#endif

#include "platform/flush.h"
#include "platform/posix/file_stamp_posix.h"

namespace q472 {

tl::expected<void, std::string> flush_file_system(const std::filesystem::path& given) {
  // An empty install folder is the working folder, as it is for every other step.
  const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(std::generic_category().message(errno));
#ifdef __linux__
  // One file system, not every disk of the machine as sync() would.
  const int done = ::syncfs(fd);
#else
  ::sync();
  const int done = 0;
#endif
  const int err = errno;
  ::close(fd);
  if (done != 0) return tl::unexpected(std::generic_category().message(err));
  return {};
}

tl::expected<void, std::string> flush_folder(const std::filesystem::path& given) {
  const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(std::generic_category().message(errno));
  const int done = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (done != 0) return tl::unexpected(std::generic_category().message(err));
  return {};
}

std::error_code flush_file(std::FILE* file) {
  errno = 0;
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0)
    return std::error_code(errno ? errno : EIO, std::generic_category());
  return {};
}

void start_writeback(int fd) {
#ifdef __linux__
  // Only queues the writes: the caller's thread goes on at once.
  if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

void start_writeback(std::FILE* file) {
  if (file) start_writeback(::fileno(file));
}

std::error_code flush_and_close(int fd) {
  // The file's size is part of its data here; its times are not needed to read it.
  int err = ::fdatasync(fd) == 0 ? 0 : errno;
  // A close that fails reports writes the flush did not see (a network file system).
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err ? std::error_code(err, std::generic_category()) : std::error_code();
}

namespace {

// What fstat or statx tells of an open file, as a stamp.
void take_facts(const struct stat& st, FlushedFacts& facts) {
  facts.stamp = stamp_from(st.st_mtim);
  facts.id = static_cast<std::uint64_t>(st.st_ino);
  facts.known = true;
}

// One file's flush, facts and close, as flush_and_close.
std::error_code one_by_one(int fd, FlushedFacts* facts) {
  struct stat st {};
  if (facts && ::fstat(fd, &st) == 0) take_facts(st, *facts);
  return flush_and_close(fd);
}

#ifdef Q472_HAS_URING
// A flushing thread's own ring: made at its first batch, gone with the thread. Each
// file is a chain of requests: its flush, the look at its facts where they are
// wanted, then its close, which runs even when the others failed. The kernel works
// through many files' flushes side by side, which is what lets the disk take their
// writes together.
class FlushRing {
 public:
  static constexpr unsigned kEntries = 128;
  static constexpr std::size_t kMostFiles = kEntries / 3;

  FlushRing() {
    if (io_uring_queue_init(kEntries, &ring_, 0) != 0) return;
    ready_ = true;
    // A kernel without these requests takes each file alone.
    io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
    if (!probe || !io_uring_opcode_supported(probe, IORING_OP_FSYNC) ||
        !io_uring_opcode_supported(probe, IORING_OP_STATX) || !io_uring_opcode_supported(probe, IORING_OP_CLOSE))
      give_up();
    if (probe) io_uring_free_probe(probe);
  }
  FlushRing(const FlushRing&) = delete;
  FlushRing& operator=(const FlushRing&) = delete;
  ~FlushRing() { give_up(); }

  bool ready() const { return ready_; }

  // Up to kMostFiles files. Those the kernel did not take are done one by one.
  void run(std::span<const int> fds, std::span<std::error_code> errors, std::span<FlushedFacts* const> facts) {
    const std::size_t n = fds.size();
    std::size_t requests = 0;
    for (std::size_t i = 0; i < n; ++i) {
      io_uring_sqe* flush = io_uring_get_sqe(&ring_);
      io_uring_prep_fsync(flush, fds[i], IORING_FSYNC_DATASYNC);
      flush->flags |= IOSQE_IO_HARDLINK;
      io_uring_sqe_set_data64(flush, tag(i, Step::Flush));
      if (facts[i]) {
        io_uring_sqe* look = io_uring_get_sqe(&ring_);
        io_uring_prep_statx(look, fds[i], "", AT_EMPTY_PATH, STATX_MTIME | STATX_INO, &seen_[i]);
        look->flags |= IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(look, tag(i, Step::Look));
        ++requests;
      }
      io_uring_sqe* close = io_uring_get_sqe(&ring_);
      io_uring_prep_close(close, fds[i]);
      io_uring_sqe_set_data64(close, tag(i, Step::Close));
      requests += 2;
    }
    // One call hands the kernel every request and waits for them all.
    std::size_t submitted = 0;
    while (submitted < requests) {
      const int r = io_uring_submit_and_wait(&ring_, static_cast<unsigned>(requests - submitted));
      if (r == -EINTR) continue;
      if (r <= 0) break;
      submitted += static_cast<std::size_t>(r);
    }
    flushed_.assign(n, false);
    closed_.assign(n, false);
    for (std::size_t got = 0; got < submitted;) {
      io_uring_cqe* cqe = nullptr;
      int r = io_uring_peek_cqe(&ring_, &cqe);
      if (r == -EAGAIN) r = io_uring_wait_cqe(&ring_, &cqe);
      if (r == -EINTR) continue;
      if (r < 0) break;
      const std::uint64_t data = io_uring_cqe_get_data64(cqe);
      const int res = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      ++got;
      const std::size_t i = data / 3;
      if (i >= n) continue;
      std::error_code& ec = errors[i];
      switch (static_cast<Step>(data % 3)) {
        case Step::Flush:
          flushed_[i] = true;
          if (res < 0) ec = std::error_code(-res, std::generic_category());
          break;
        case Step::Look:
          if (res == 0) {
            const timespec ts{seen_[i].stx_mtime.tv_sec, static_cast<long>(seen_[i].stx_mtime.tv_nsec)};
            facts[i]->stamp = stamp_from(ts);
            facts[i]->id = seen_[i].stx_ino;
            facts[i]->known = true;
          }
          break;
        case Step::Close:
          closed_[i] = true;
          // A close that fails reports writes the flush did not see.
          if (res < 0 && res != -EINTR && !ec) ec = std::error_code(-res, std::generic_category());
          break;
      }
    }
    if (submitted == requests) return;
    // The kernel stopped taking requests: what it did not take is done here, and
    // this thread's later batches go one by one.
    for (std::size_t i = 0; i < n; ++i) {
      if (!flushed_[i])
        errors[i] = one_by_one(fds[i], facts[i]);
      else if (!closed_[i])
        ::close(fds[i]);
    }
    give_up();
  }

 private:
  enum class Step : std::uint64_t { Flush = 0, Look = 1, Close = 2 };
  static std::uint64_t tag(std::size_t i, Step step) { return i * 3 + static_cast<std::uint64_t>(step); }

  void give_up() {
    if (ready_) io_uring_queue_exit(&ring_);
    ready_ = false;
  }

  io_uring ring_{};
  bool ready_ = false;
  struct statx seen_[kMostFiles] = {};
  std::vector<bool> flushed_, closed_;
};
#endif

}  // namespace

bool flush_tells_facts() { return true; }

void flush_and_close_all(std::span<const int> fds, std::span<std::error_code> errors,
                         std::span<FlushedFacts* const> facts) {
  std::size_t from = 0;
#ifdef Q472_HAS_URING
  thread_local FlushRing ring;
  while (ring.ready() && from < fds.size()) {
    const std::size_t n = std::min(fds.size() - from, FlushRing::kMostFiles);
    ring.run(fds.subspan(from, n), errors.subspan(from, n), facts.subspan(from, n));
    from += n;
  }
#endif
  // Each file's writes start before the first flush waits, so that the disk still
  // takes them together.
  for (std::size_t i = from; i < fds.size(); ++i) start_writeback(fds[i]);
  for (std::size_t i = from; i < fds.size(); ++i) errors[i] = one_by_one(fds[i], facts[i]);
}

namespace {
// A closed file opened again for its flush; -1 with `ec` clear where it is gone again
// (a later file of the job took its name): the job's own check finds what is
// missing, with its own words.
int open_to_flush(const std::filesystem::path& file, std::error_code& ec) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  ec = fd < 0 && errno != ENOENT ? std::error_code(errno, std::generic_category()) : std::error_code();
  return fd;
}
}  // namespace

std::error_code flush_path(const std::filesystem::path& file) {
  std::error_code ec;
  const int fd = open_to_flush(file, ec);
  return fd < 0 ? ec : flush_and_close(fd);
}

void flush_paths_all(std::span<const std::filesystem::path> files, std::span<std::error_code> errors) {
  std::vector<int> fds;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int fd = open_to_flush(files[i], errors[i]);
    if (fd < 0) continue;
    fds.push_back(fd);
    which.push_back(i);
  }
  std::vector<std::error_code> flushed(fds.size());
  const std::vector<FlushedFacts*> no_facts(fds.size(), nullptr);
  flush_and_close_all(fds, flushed, no_facts);
  for (std::size_t k = 0; k < which.size(); ++k) errors[which[k]] = flushed[k];
}

}  // namespace q472
