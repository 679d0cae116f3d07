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

  EXPECT_FALSE(try_lock_file(dir.path()));  // a folder is no lock file: the system's message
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
