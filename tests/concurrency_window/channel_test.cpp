// The bounded channel between the loop decoder and the window.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/channel.h"

using namespace q472;

TEST(Channel, DeliversInOrderAndHoldsAtMostItsCapacity) {
  auto [tx, rx] = make_channel<int>(3);
  std::atomic<int> sent{0};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(tx.send(i));
      sent.store(i + 1);
    }
  });
  int received = 0;
  while (received < 200) {
    if (auto v = rx.try_receive()) {
      ASSERT_EQ(*v, received);
      ++received;
      // The sender can be at most capacity ahead of what was taken.
      EXPECT_LE(sent.load(), received + 3);
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_FALSE(rx.try_receive());  // the sender has ended: nothing, never a wait
}

TEST(Channel, ABlockedSendFailsWhenTheReceiverGoes) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<bool> result{true};
  std::thread producer([&, tx = std::move(tx)]() mutable { result = tx.send(2); });
  { auto gone = std::move(rx); }
  producer.join();
  EXPECT_FALSE(result.load());
}
