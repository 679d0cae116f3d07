#pragma once
// A folder of temporary files, made, placed and removed by their names in the folder:
// none of many files walks the whole path from the root again, and each is a plain
// file handle with no stdio buffer or lock of its own. Any thread; one PieceFolder
// (and each of its files) serves one thread at a time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace q472 {

class PieceFolder {
 public:
  // Makes the folder; a failure shows when the first file is made.
  explicit PieceFolder(std::filesystem::path dir);
  PieceFolder(const PieceFolder&) = delete;
  PieceFolder& operator=(const PieceFolder&) = delete;
  ~PieceFolder();
  const std::filesystem::path& path() const { return dir_; }

  // One file of the folder, open for writing.
  class File {
   public:
    File() = default;
    File(File&& other) noexcept { *this = std::move(other); }
    File& operator=(File&& other) noexcept {
      if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        written_ = std::exchange(other.written_, 0);
      }
      return *this;
    }
    ~File() { discard(); }
    bool is_open() const { return fd_ >= 0; }
    // False (errno set) when not every byte was written.
    bool write(std::string_view bytes);
    // Its modification time and file number (0 where unknown), asked of the open
    // file, so its last write is done and no path is looked up; none where the
    // platform cannot tell them that way.
    struct Facts {
      std::filesystem::file_time_type stamp;
      std::uint64_t id = 0;
    };
    std::optional<Facts> facts() const;
    // False (errno set) when the last writes failed. A large file's writeback starts
    // here, so that a later flush finds little of it left; a small one's waits for the
    // flush, which writes many of them together.
    bool close();
    // Hands over the open descriptor (see flush_and_close in platform/flush.h), for a
    // flush that closes it; not open afterwards.
    int release() { written_ = 0; return std::exchange(fd_, -1); }

   private:
    friend class PieceFolder;
    void discard();
    int fd_ = -1;
    std::uint64_t written_ = 0;
  };

  // Makes `name` (emptied when it is there) for writing; not open (errno set) on failure.
  File create(const std::string& name) const;
  // Renames the folder's file `name` to `to`, replacing a file that stands there, in
  // one step; false where it cannot (another volume, say): the caller
  // then moves the file its own way.
  bool move_out(const std::string& name, const std::filesystem::path& to) const;
  void remove(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  int fd_ = -1;  // the open folder where the platform has such a handle
};

}  // namespace q472
