#pragma once
// A bounded channel between one sending thread and one receiving thread.
//
// send() waits while the channel holds `capacity` values and fails once the receiving
// end is gone; try_receive() never waits and gives nothing when the channel is empty or
// the sender has ended. Each end may be used from one thread at a time; the two ends
// may live on different threads. Dropping an end wakes the other.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace q472 {

namespace channel_detail {
template <class T>
struct Shared {
  explicit Shared(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable space;
  std::deque<T> queue;
  std::size_t capacity;
  bool receiver_alive = true;
  bool sender_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Blocks while the channel is full; false when the receiving end no longer exists.
  bool send(T value) {
    if (!s_) return false;
    std::unique_lock lock(s_->mutex);
    s_->space.wait(lock, [&] { return !s_->receiver_alive || s_->queue.size() < s_->capacity; });
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(value));
    return true;
  }

 private:
  void close() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->sender_alive = false;
  }
  std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Never waits: one value, or nothing when the channel is empty or its sender ended.
  std::optional<T> try_receive() {
    if (!s_) return std::nullopt;
    std::optional<T> out;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->queue.empty()) return std::nullopt;
      out.emplace(std::move(s_->queue.front()));
      s_->queue.pop_front();
    }
    s_->space.notify_all();
    return out;
  }

 private:
  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      s_->queue.clear();
    }
    s_->space.notify_all();
  }
  std::shared_ptr<channel_detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace q472
