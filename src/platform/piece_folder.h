#pragma once
// Placing finished files by a hard link: where nothing stands at the place yet, a link
// gives the file its name (whole, at once) without the rename, which between two
// folders waits on one lock for the whole file system, so a pack's many small files
// would queue on it. Any thread; one PieceFolder (and each of its files) serves one
// thread at a time.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace q472 {

// Links `from` to `to` and lets go of the name `from`; false, with nothing changed,
// where the link cannot be made (something stands at `to`, another volume, a file
// system or a platform without links). The caller then moves the file its own way.
bool link_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// A folder of temporary files, made, placed and removed by their names in the folder:
// none of many files walks the whole path from the root again, and each is a plain
// file handle with no stdio buffer or lock of its own.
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
      }
      return *this;
    }
    ~File() { discard(); }
    bool is_open() const { return fd_ >= 0; }
    // False (errno set) when not every byte was written.
    bool write(std::string_view bytes);
    // Asked of the open file, so its last write is done and no path is looked up;
    // none where the platform cannot tell it that way.
    std::optional<std::filesystem::file_time_type> stamp() const;
    // False (errno set) when the last writes failed.
    bool close();

   private:
    friend class PieceFolder;
    void discard();
    int fd_ = -1;
  };

  // Makes `name` (emptied when it is there) for writing; not open (errno set) on failure.
  File create(const std::string& name) const;
  // link_into_place for the folder's file `name`.
  bool link_out(const std::string& name, const std::filesystem::path& to) const;
  void remove(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  int fd_ = -1;  // the open folder where the platform has such a handle
};

}  // namespace q472
