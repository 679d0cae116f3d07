// The flush list hands many finished files to the kernel at once: by the time
// finish() returns, every descriptor is flushed and closed, each file's facts are the
// ones the file has, and a flush that fails is named, without keeping the others
// from their close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/flush.h"
#include "platform/posix/file_stamp_posix.h"
#include "support/test_support.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;

TEST(FlushList, EveryFileFlushedClosedAndToldWithAFailureNamed) {
  testing_support::TempDir dir;
  // More files than one batch, and than one request to the kernel can hold.
  constexpr int kFiles = 100;
  struct Written {
    int fd = -1;
    struct stat st {};
    FlushedFacts facts;
  };
  std::vector<Written> files(kFiles);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  {
    FlushList list(dir.path());
    for (int i = 0; i < kFiles; ++i) {
      Written& w = files[i];
      const std::string name = "f" + std::to_string(i);
      w.fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(w.fd, 0);
      const std::string bytes(100 + i, 'x');
      ASSERT_EQ(::write(w.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ASSERT_EQ(::fstat(w.fd, &w.st), 0);
      list.add_open(w.fd, name, &w.facts);
      // A pipe has no bytes to flush: the system refuses its flush.
      if (i == kFiles / 2) list.add_open(pipe_ends[1], "the pipe");
    }
    list.add_folder(dir.path());
    const auto done = list.finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), (dir / "the pipe").string() + ": Invalid argument");
  }
  for (const Written& w : files) {
    EXPECT_EQ(::fcntl(w.fd, F_GETFD), -1) << "still open: " << w.fd;
    ASSERT_TRUE(w.facts.known);
    EXPECT_EQ(w.facts.stamp, stamp_from(w.st.st_mtim));
    EXPECT_EQ(w.facts.id, static_cast<std::uint64_t>(w.st.st_ino));
  }
  // The pipe was closed all the same: its reader sees the end.
  char c;
  EXPECT_EQ(::read(pipe_ends[0], &c, 1), 0);
  ::close(pipe_ends[0]);
}

}  // namespace
