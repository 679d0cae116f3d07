#pragma once
// One-shot workers: bodies that run once on a detached thread and report only through
// their slots. The window waits on those slots, so a worker must leave its error outcome
// there however it ends; one that died quietly would leave "running" on screen for ever.
//
// run_worker runs a worker's work and turns anything it throws into fail(text), text
// being the exception's own. start_worker starts a detached thread and turns the
// system's refusal to start one into fail(text) in the same way. Any thread may call
// them; neither throws.
//
// A worker owns copies of everything it reads: the window and the process's own cells
// (the command line, the executable's path) may be gone while it still runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace q472 {

// The text of the exception being handled; call only inside a catch block.
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an internal error";
  }
}

template <class Work, class Fail>
void run_worker(Work&& work, Fail&& fail) noexcept {
  try {
    try {
      std::forward<Work>(work)();
      return;
    } catch (...) {
      std::forward<Fail>(fail)(current_exception_text());
    }
  } catch (...) {
    // Not even the failure could be posted (no memory left to build its text): the
    // thread ends, the process does not.
  }
}

// Ends the process with `code` while detached workers may still run: output is flushed,
// but no static is destroyed and no library is shut down under a worker that is still
// inside a download. Built with AddressSanitizer, the leak check runs first, as it
// would at a normal exit. Main thread only, once everything of its own is done.
[[noreturn]] inline void end_process(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

// Starts body(args...) on a detached thread; the arguments are moved into it. True when
// the thread runs; otherwise fail(text) has run with the system's reason.
template <class Fail, class Body, class... Args>
bool start_worker(Fail&& fail, Body&& body, Args&&... args) noexcept {
  try {
    try {
      std::thread(std::forward<Body>(body), std::forward<Args>(args)...).detach();
      return true;
    } catch (...) {
      std::forward<Fail>(fail)(current_exception_text());
    }
  } catch (...) {
  }
  return false;
}

// Runs `work` on this thread and on up to `threads` - 1 more, and returns once all of
// them have ended. `work` takes its own share of a common queue, so a thread the system
// will not start only leaves more for the others. Whatever `work` throws on any thread
// ends that thread's share and comes back as the error (the first one's text); every
// thread is joined first, so a throw never leaves one running on the caller's locals.
template <class Work>
[[nodiscard]] tl::expected<void, std::string> run_on_threads(std::uint64_t threads, Work& work) noexcept {
  std::mutex failure_lock;
  std::optional<std::string> failure;
  auto share = [&]() noexcept {
    try {
      work();
    } catch (...) {
      try {
        std::string text = current_exception_text();
        std::lock_guard lock(failure_lock);
        if (!failure) failure = std::move(text);
      } catch (...) {
        std::lock_guard lock(failure_lock);
        if (!failure) failure.emplace();  // no memory for the text: still a failure
      }
    }
  };
  std::vector<std::thread> more;
  try {
    more.reserve(static_cast<std::size_t>(threads > 1 ? threads - 1 : 0));
  } catch (...) {
  }
  for (std::uint64_t t = 1; t < threads; ++t) {
    try {
      more.emplace_back(share);
    } catch (...) {
      break;  // no thread (or no room to keep one): the others take its share
    }
  }
  share();
  for (auto& t : more) t.join();
  if (!failure) return {};
  return tl::unexpected(std::move(*failure));
}

}  // namespace q472
