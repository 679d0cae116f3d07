#pragma once
// One launcher at a time on one folder: an exclusive lock on a lock file, held by an
// object and let go when the object goes. The system lets go of it too when the
// process ends in any way (a crash, a kill), so a dead launcher never leaves a folder
// locked. The lock belongs to the open file, not to the process: two locks of one
// file in one process exclude each other as well. Programs the launcher starts do not
// inherit it. Any thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tl/expected.hpp>

namespace q472 {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const;

 private:
  friend tl::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file);
  void release();
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Opens (or makes) the lock file and takes its lock without waiting. The value is the
// held lock, or none when someone else holds it; the error is the system's message
// when the file cannot be opened or locked at all (never a lock that was not taken).
// A lock file this user may only read still serves. The file's folder must exist.
tl::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& file);

// Takes the lock, waiting for it as long as someone else holds it: `waiting` is
// called once when the wait begins. Gives none when `stop` was set during the wait.
// The wait asks again every tenth of a second, so that a stop is seen at once.
inline tl::expected<std::optional<FileLock>, std::string> wait_lock_file(const std::filesystem::path& file,
                                                                         const std::atomic<bool>* stop,
                                                                         const std::function<void()>& waiting) {
  bool told = false;
  for (;;) {
    if (stop && stop->load()) return std::optional<FileLock>();
    auto got = try_lock_file(file);
    if (!got || *got) return got;
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace q472
