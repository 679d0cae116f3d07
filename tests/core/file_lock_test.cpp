// The lock file that keeps a second launcher off a folder: held by its object, let go
// when the object goes or the process that held it dies, and waited for with a stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/file_lock.h"
#include "support/test_support.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool free_now(const fs::path& file) {
  auto got = try_lock_file(file);
  return got && got->has_value();
}

TEST(FileLock, OneHolderAtATimeUntilItGoesOrItsProcessDies) {
  testing_support::TempDir dir;
  const fs::path file = dir / "launcher.lock";
  {
    auto held = try_lock_file(file);
    ASSERT_TRUE(held && held->has_value());
    EXPECT_FALSE(free_now(file));  // a second open of the file, even in this process
    FileLock moved = std::move(**held);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(free_now(file));
  }
  EXPECT_TRUE(free_now(file));

  // A process that dies holding the lock lets go of it without a word.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = try_lock_file(file);
    const char c = held && held->has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(free_now(file));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(free_now(file));
  ::close(ready[0]);
  ::close(ready[1]);

  // A folder is no lock file: the system's message, never a lock.
  auto folder = try_lock_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");
}

// A lock file left by a run as another user (mode 0644) is one this user may only
// read: the lock is still taken on it, so it keeps a second launcher off as before.
TEST(FileLock, ALockFileThisUserMayOnlyReadStillLocks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing_support::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path file = dir / "launcher.lock";
  // As nobody: 'b' busy while the parent holds it, then 'y' once it let go. The child
  // starts first, so it holds no copy of the parent's lock.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto answer = [&] {
      auto got = try_lock_file(file);
      return !got ? 'e' : got->has_value() ? 'y' : 'b';
    };
    char c = 0;
    (void)!::read(to_child[0], &c, 1);
    c = answer();
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);
    c = answer();
    (void)!::write(to_parent[1], &c, 1);
    ::_exit(0);
  }
  auto held = try_lock_file(file);
  ASSERT_TRUE(held && held->has_value());
  ASSERT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  (void)!::write(to_child[1], "x", 1);
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'b');
  held->reset();
  (void)!::write(to_child[1], "x", 1);
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);

  // A file nobody but its owner may read cannot serve: an error, never a lock.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto got = try_lock_file(file);
    ::_exit(!got && got.error() == "Permission denied" ? 0 : 1);
  }
  ::waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileLock, AWaitTellsOnceAndEndsWhenTheLockIsFreeOrOnAStop) {
  testing_support::TempDir dir;
  const fs::path file = dir / "launcher.lock";
  auto held = try_lock_file(file);
  ASSERT_TRUE(held && held->has_value());

  std::atomic<bool> stop{false};
  int told = 0;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  auto stopped = wait_lock_file(file, &stop, [&] { ++told; });
  stopper.join();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->has_value());
  EXPECT_EQ(told, 1);

  stop = false;
  told = 0;
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    held->reset();
  });
  auto got = wait_lock_file(file, &stop, [&] { ++told; });
  releaser.join();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->has_value());
  EXPECT_EQ(told, 1);
}

}  // namespace
