#pragma once
// Getting written files onto the disk before a record names them: a rename alone
// can reach the disk before the file's bytes do, and a power cut then leaves the
// record naming empty files. Only the job's own files and folders are flushed: a
// flush of the whole file system would also wait for every other program's writes
// (a video export beside the game). Any thread; may take a while (it waits for the disk).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <tl/expected.hpp>

namespace q472 {

// Pushes what the system still holds in memory for the files below `folder` onto the
// disk, other programs' included: for a tool that publishes, never for a player's job
// (FlushList). POSIX: the whole file system that holds the folder (syncfs). Windows:
// the volume when the launcher may flush it, else every file below the folder one by
// one. The error is the system's message.
tl::expected<void, std::string> flush_file_system(const std::filesystem::path& folder);

// Pushes a folder's own entries (the names made, renamed or removed in it) onto the
// disk, so that a file renamed into it is still there after a power cut. POSIX: the
// folder's fsync. Windows: the volume when the launcher may flush it (NTFS keeps a
// folder's names in its journal), else nothing. The error is the system's message.
tl::expected<void, std::string> flush_folder(const std::filesystem::path& folder);

// Pushes one open file's bytes (stdio's buffer, then what the system holds) onto the
// disk, for a writer that wants them there before it goes on. The error is errno's.
std::error_code flush_file(std::FILE* file);
// Starts writing a finished file's bytes to the disk without waiting for them, so that
// a later flush finds little left to write: call it once every byte is written, before
// the file is closed. Nothing comes of a failure: the flush still writes what is left.
// POSIX: `fd` is the open file's descriptor. Windows: does nothing (the flush there
// goes file by file anyway).
void start_writeback(int fd);
void start_writeback(std::FILE* file);

// For a file written piece by piece: starts its writeback each time another `step`
// bytes have been written, so that a long file's bytes go to the disk while the rest
// of it still arrives, and a system with much memory does not hold them all back for
// the flush at the end.
class WritebackPacer {
 public:
  explicit WritebackPacer(std::uint64_t step = std::uint64_t{8} << 20) : step_(step) {}
  void wrote(std::FILE* file, std::uint64_t bytes) {
    if ((since_ += bytes) < step_) return;
    since_ = 0;
    start_writeback(file);
  }

 private:
  std::uint64_t step_, since_ = 0;
};

// Pushes one finished file's bytes onto the disk through its open descriptor (POSIX:
// the file descriptor; Windows: the C runtime's), then closes it; the error is errno's.
std::error_code flush_and_close(int fd);
// What a flush read of a file just before it closed it: its modification time and
// file number, as PieceFolder::File::facts gives them. `known` stays false where the
// flush could not tell (Windows never can).
struct FlushedFacts {
  std::filesystem::file_time_type stamp;
  std::uint64_t id = 0;
  bool known = false;
};
// True where flush_and_close_all tells the facts of the files it flushes.
bool flush_tells_facts();
// The same for many finished files at once: `errors[i]` is `fds[i]`'s, and where
// `facts[i]` is not null the file's facts go there (the three are of one length).
// Linux hands the whole lot to the kernel in one request where it takes them
// (io_uring), so the files' writes reach the disk together and the thread makes no
// call per file; elsewhere, or where the kernel refuses that, one by one.
void flush_and_close_all(std::span<const int> fds, std::span<std::error_code> errors,
                         std::span<FlushedFacts* const> facts);
// The same for files that are closed already, opened again (see flush_path):
// `errors[i]` is `files[i]`'s. Linux flushes the lot together as above.
void flush_paths_all(std::span<const std::filesystem::path> files, std::span<std::error_code> errors);
// The same for a written file that is closed already: it is opened again. A file the
// launcher cannot open for writing on Windows (the game holds it) is passed over.
std::error_code flush_path(const std::filesystem::path& file);

// The files and folders one job wrote, flushed by a few threads while the job goes on,
// many at once so that the file system commits them together. Every folder a file was
// placed in is flushed once at the end, with the folders above it up to the root (a
// folder the job made is a new name in its parent). Thread-safe.
class FlushList {
 public:
  // `root`: the folder the job writes below; failures name files below it.
  explicit FlushList(std::filesystem::path root);
  FlushList(const FlushList&) = delete;
  FlushList& operator=(const FlushList&) = delete;
  // Waits for what is in flight; failures that finish() did not report are dropped.
  ~FlushList();

  // Takes a finished file's open descriptor (see flush_and_close), which the list
  // flushes and closes. `label` is its path below the root, for a failure. Waits while
  // many are in flight, so that the descriptors stay far below the process's limit.
  // `facts`, where not null, gets what the flush read of the file, by the time
  // finish() returns (see FlushedFacts).
  void add_open(int fd, std::string label, FlushedFacts* facts = nullptr);
  // A finished file that is closed already, by its path below the root.
  void add_file(std::string label);
  // A folder a file was placed in.
  void add_folder(const std::filesystem::path& folder);

  // Waits for every file, then flushes each folder once. The first failure as
  // "<path>: <system's text>". Adding after this is not allowed.
  tl::expected<void, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A folder that one job fills alone, flushed whole before a record names it. Each file
// handed over as it is finished starts its flush at once, while the job still writes
// the others; finish() then flushes every file below the folder that was not handed
// over (or not since it was last written), and every folder. Thread-safe.
class TreeFlush {
 public:
  explicit TreeFlush(std::filesystem::path root);
  TreeFlush(const TreeFlush&) = delete;
  TreeFlush& operator=(const TreeFlush&) = delete;
  ~TreeFlush();

  // A finished file below the root, closed, by its path below it ('/' between names).
  // A file written again afterwards is handed over again.
  void add_file(const std::string& label);
  // Waits for those, then flushes the rest as above. The first failure as
  // "<path>: <system's text>".
  tl::expected<void, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Flushes every file and folder below `folder` (and the folder itself): for a folder
// that one job filled alone. The first failure as "<path>: <system's text>".
tl::expected<void, std::string> flush_tree(const std::filesystem::path& folder);

}  // namespace q472
