#pragma once
// Work that runs beside the caller's own, on a thread of its own, and is waited for.
#include <system_error>
#include <thread>
#include <utility>

namespace q472 {

// Starts `work` on a thread of its own; where the system starts none, the work runs
// at once on the caller's thread instead, so it is done either way. join() (or the
// end of the object, on every path out) waits for it. `work` must not throw.
class Beside {
 public:
  template <class Work>
  explicit Beside(Work work) {
    try {
      thread_ = std::thread(work);
    } catch (const std::system_error&) {
      work();
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() { join(); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace q472
