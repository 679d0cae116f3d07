#pragma once
// Shared slots: how worker threads hand results to the window and to each other.
//
// A Slot is one reference-counted handle around one mutex guarding one value and a
// "broken" mark. A change that throws breaks the slot: every later change is skipped
// and every read gives the empty value T{}. That is how a lock left behind by a
// thread that ended abnormally behaves here. Copies of a Slot refer to the same value.
// Any thread may call any member; no member holds the lock while calling out,
// except the change function given to update().
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace q472 {

template <class T>
class Slot {
 public:
  Slot() : inner_(std::make_shared<Inner>()) {}
  explicit Slot(T value) : inner_(std::make_shared<Inner>()) { inner_->value = std::move(value); }

  // Applies f(T&) under the lock. Returns false when the slot was broken (f not run)
  // or f threw (the slot is broken from now on).
  template <class F>
  bool update(F&& f) {
    std::lock_guard lock(inner_->mutex);
    if (inner_->broken) return false;
    try {
      std::forward<F>(f)(inner_->value);
      return true;
    } catch (...) {
      inner_->broken = true;
      return false;
    }
  }

  void replace(T value) {
    update([&](T& v) { v = std::move(value); });
  }

  // Moves the value out and leaves T{} behind; a broken slot gives T{}.
  T take() {
    std::lock_guard lock(inner_->mutex);
    if (inner_->broken) return T{};
    T out = std::move(inner_->value);
    inner_->value = T{};
    return out;
  }

  T copy() const {
    std::lock_guard lock(inner_->mutex);
    if (inner_->broken) return T{};
    return inner_->value;
  }

  bool broken() const {
    std::lock_guard lock(inner_->mutex);
    return inner_->broken;
  }

  // Marks the slot broken, as a thread that dies holding the lock would.
  void break_slot() {
    std::lock_guard lock(inner_->mutex);
    inner_->broken = true;
  }

  bool same_as(const Slot& other) const { return inner_ == other.inner_; }

 private:
  struct Inner {
    mutable std::mutex mutex;
    T value{};
    bool broken = false;
  };
  std::shared_ptr<Inner> inner_;
};

// A shared atomic flag (stop flags, the logged-out flag).
using Flag = std::shared_ptr<std::atomic<bool>>;
inline Flag make_flag(bool value = false) { return std::make_shared<std::atomic<bool>>(value); }

}  // namespace q472
