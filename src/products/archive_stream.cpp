// Index: [follower] [waiting] [hash] [entries]
#include "products/archive_stream.h"

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/hash.h"
#include "core/text.h"
#include "net/stream.h"
#include "platform/flush.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint64_t kWakeStep = 256 << 10;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// The file read from behind the writer; opened once it has its first bytes. A stream
// of the standard library, so that offsets past 2 GiB work on every platform.
class Reader {
 public:
  bool read(const fs::path& path, std::uint64_t at, void* out, std::size_t n) {
    if (!in_.is_open()) in_.open(path, std::ios::binary);
    if (!in_.is_open()) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in_.gcount()) == n;
  }

 private:
  std::ifstream in_;
};

}  // namespace

// ---- [follower]

ArchiveFollower::ArchiveFollower(fs::path archive, fs::path staging, const std::atomic<bool>* stop,
                                 TreeFlush* flushed)
    : archive_(std::move(archive)), staging_(std::move(staging)), stop_(stop), flushed_(flushed) {
  try {
    hasher_ = std::thread([this] { hash_body(); });
    unpacker_ = std::thread([this] { unpack_body(); });
  } catch (const std::system_error&) {
    // Without its threads the follower does nothing; the digest is then missing and
    // the caller hashes the file itself.
  }
}

ArchiveFollower::~ArchiveFollower() {
  finish(false);
  if (hasher_.joinable()) hasher_.join();
  if (unpacker_.joinable()) unpacker_.join();
}

void ArchiveFollower::grown(std::uint64_t bytes) {
  available_.store(bytes);
  // Waking both readers for every record the host sends cost more than their work:
  // they are woken each time another step has come, and by finish() at the end.
  if (bytes - woken_at_ < kWakeStep) return;
  woken_at_ = bytes;
  // Taken and given back so that a reader between its look and its wait gets this wake.
  { const std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

void ArchiveFollower::finish(bool complete) {
  int expected = 0;
  {
    std::lock_guard lock(mutex_);
    if (!state_.compare_exchange_strong(expected, complete ? 1 : 2)) return;
    available_.fetch_or(1ull << 63);
  }
  changed_.notify_all();
}

void ArchiveFollower::hand_over() { handed_over_ = true; }

StreamedArchive ArchiveFollower::result() {
  if (hasher_.joinable()) hasher_.join();
  if (unpacker_.joinable()) unpacker_.join();
  return std::move(out_);
}

// ---- [waiting]

bool ArchiveFollower::wait_for(std::uint64_t end) {
  constexpr std::uint64_t kEnded = 1ull << 63;
  std::unique_lock lock(mutex_);
  for (;;) {
    if ((available_.load() & ~kEnded) >= end) return true;
    if (state_.load() != 0 || (stop_ && stop_->load())) return (available_.load() & ~kEnded) >= end;
    // A stop is not signalled here: look at it again now and then.
    changed_.wait_for(lock, std::chrono::milliseconds(200));
  }
}

// ---- [hash]

void ArchiveFollower::hash_body() {
  try {
    Reader in;
    Sha256 sha;
    std::vector<char> buffer(kChunk);
    std::uint64_t at = 0;
    for (;;) {
      const std::uint64_t now = available_.load() & ~(1ull << 63);
      if (now > at) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(now - at, buffer.size()));
        if (!in.read(archive_, at, buffer.data(), n)) return;
        sha.update(std::string_view(buffer.data(), n));
        at += n;
        continue;
      }
      if (!wait_for(at + 1)) break;
    }
    if (state_.load() == 1 && !(stop_ && stop_->load())) out_.sha256 = sha.hex_final();
  } catch (...) {
    // No digest: the caller hashes the file.
  }
}

// ---- [entries]

void ArchiveFollower::unpack_body() {
  try {
    Reader in;
    std::vector<char> buffer(kChunk), inflated(kChunk);
    std::uint64_t at = 0;
    std::uint64_t room = 0;  // free space last seen, less what was written since
    for (;;) {
      unsigned char head[30];
      if ((stop_ && stop_->load()) || handed_over_.load()) return;
      if (!wait_for(at + sizeof head) || !in.read(archive_, at, head, sizeof head)) return;
      if (le32(head) != 0x04034b50) return;  // the directory: every entry was read
      const std::uint16_t flags = le16(head + 6);
      StreamedEntry e;
      e.method = le16(head + 8);
      e.crc = le32(head + 14);
      e.packed_size = le32(head + 18);
      e.size = le32(head + 22);
      const std::uint16_t name_len = le16(head + 26), extra_len = le16(head + 28);
      // Encrypted entries, sizes that follow the bytes, and other methods are left to
      // the reader of the directory.
      if ((flags & 0x9) != 0 || (e.method != 0 && e.method != 8)) return;
      std::vector<unsigned char> name_extra(name_len + extra_len);
      if (!name_extra.empty() && (!wait_for(at + sizeof head + name_extra.size()) ||
                                  !in.read(archive_, at + sizeof head, name_extra.data(), name_extra.size()))) {
        return;
      }
      e.raw_name.assign(reinterpret_cast<const char*>(name_extra.data()), name_len);
      if (e.packed_size == 0xFFFFFFFFu || e.size == 0xFFFFFFFFu) {
        bool found = false;
        for (std::size_t x = name_len; x + 4 <= name_extra.size();) {
          const std::uint16_t tag = le16(&name_extra[x]), len = le16(&name_extra[x + 2]);
          if (x + 4 + len > name_extra.size()) break;
          if (tag == 0x0001) {
            std::size_t f = x + 4;
            if (e.size == 0xFFFFFFFFu && f + 8 <= x + 4 + len) e.size = le64(&name_extra[f]), f += 8;
            if (e.packed_size == 0xFFFFFFFFu && f + 8 <= x + 4 + len) e.packed_size = le64(&name_extra[f]);
            found = e.size != 0xFFFFFFFFu && e.packed_size != 0xFFFFFFFFu;
            break;
          }
          x += 4 + len;
        }
        if (!found) return;
      }
      // A name the directory's reader would convert from another code page.
      if (lossy_utf8(e.raw_name) != e.raw_name || e.raw_name.find('\0') != std::string::npos) return;
      if (e.method == 0 && e.packed_size != e.size) return;
      const std::uint64_t data_at = at + sizeof head + name_extra.size();
      const auto safe = safe_entry_name(e.raw_name);
      const bool folder = !e.raw_name.empty() && is_path_separator(e.raw_name.back());

      if (safe && folder) {
        std::error_code ec;
        fs::create_directories(staging_ / utf8_path(*safe), ec);
        if (ec) {
          out_.spoiled = true;
          return;
        }
      } else if (safe && !safe->empty()) {
        const std::uint64_t want = e.size > UINT64_MAX - (1u << 20) ? UINT64_MAX : e.size + (1u << 20);
        if (room < want) {
          std::error_code ec;
          const fs::path probe = staging_.has_parent_path() ? staging_.parent_path() : fs::path(".");
          const auto space = fs::space(probe, ec);
          // Space that cannot be measured is not judged here, as the directory's reader
          // does not judge it.
          room = ec ? UINT64_MAX : space.available;
          // The reader of the directory says how much it needs against what is free.
          if (room < want) return;
        }
        room -= e.size;
        const fs::path target = staging_ / utf8_path(*safe);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        OutFile out = ec ? OutFile() : open_for_writing(target);
        if (!out) {
          out_.spoiled = true;
          return;
        }
        z_stream z{};
        const bool deflated = e.method == 8;
        if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
          out_.spoiled = true;
          return;
        }
        struct InflateEnd {
          z_stream* z;
          bool on;
          ~InflateEnd() {
            if (on) inflateEnd(z);
          }
        } const inflate_end{&z, deflated};
        uLong crc = crc32(0L, Z_NULL, 0);
        std::uint64_t written = 0, read = 0;
        bool ended = !deflated;
        WritebackPacer pacer;
        const auto put = [&](const char* bytes, std::size_t n) {
          if (n > e.size - written) return false;
          crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes), n);
          written += n;
          if (!write_all(out.get(), std::string_view(bytes, n))) return false;
          pacer.wrote(out.get(), n);
          return true;
        };
        bool good = true;
        while (good && read < e.packed_size) {
          if (stop_ && stop_->load()) return;
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.packed_size - read, buffer.size()));
          if (!wait_for(data_at + read + n)) return;  // the download ended short: nothing to judge
          if (!in.read(archive_, data_at + read, buffer.data(), n)) return;
          read += n;
          if (!deflated) {
            good = put(buffer.data(), n);
            continue;
          }
          z.next_in = reinterpret_cast<Bytef*>(buffer.data());
          z.avail_in = static_cast<uInt>(n);
          // Until the input is used up and no output is held back.
          do {
            z.next_out = reinterpret_cast<Bytef*>(inflated.data());
            z.avail_out = static_cast<uInt>(inflated.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_BUF_ERROR) break;  // no progress possible: it needs more input
            if (rc != Z_OK && rc != Z_STREAM_END) good = false;
            good = good && put(inflated.data(), inflated.size() - z.avail_out);
            ended = rc == Z_STREAM_END;
          } while (good && !ended && (z.avail_in > 0 || z.avail_out == 0));
          good = good && (z.avail_in == 0);  // nothing may follow the deflated stream
        }
        if (!good || !ended || written != e.size || crc != e.crc || !close_file(out)) {
          out_.spoiled = true;
          return;
        }
        if (flushed_) flushed_->add_file(*safe);
      }
      at = data_at + e.packed_size;
      out_.entries.push_back(std::move(e));
    }
  } catch (...) {
    out_.spoiled = true;
  }
}

}  // namespace q472
