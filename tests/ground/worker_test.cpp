// Every worker body the window starts ends in its error outcome, with the failure's
// text, when its work throws: the window never waits on a slot that stays "running".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/worker.h"
#include "crash/upload.h"
#include "library/library_state.h"
#include "products/library_self_update.h"
#include "support/test_support.h"
#include "sync/self_update.h"
#include "sync/startup_check.h"

using namespace q472;

namespace {

constexpr const char* kFault = "disk on fire";

// The work of a worker failing deep inside, as no memory or a file system fault would.
[[noreturn]] void fail_deep_inside() { throw std::runtime_error(kFault); }

struct Case {
  const char* worker;
  // Runs the real thread body around work that throws, on this thread, and gives what
  // its slot then holds, as the text the window would show (or "<nothing>" while it
  // would still wait).
  std::function<std::string()> run;
  std::string expected;
};

// A host that answers nothing.
const std::string kNowhere = "https://127.0.0.1:9";

std::vector<Case> cases() {
  return {
      {"start-up check",
       [] {
         Slot<CheckResult> check;
         NewsSlot news{std::vector<NewsCard>{{"Built in", "", ""}}};
         // The news come after the check: a check that threw fetches none.
         run_startup_check_worker(check, fail_deep_inside,
                                  [&] { news.replace(std::vector<NewsCard>{{"Fetched", "", ""}}); });
         EXPECT_EQ(news.copy().at(0).title, "Built in");
         const CheckResult r = check.copy();
         return std::holds_alternative<CheckFailed>(r) ? std::get<CheckFailed>(r).text : std::string("<nothing>");
       },
       "the check failed (disk on fire)"},
      {"crash upload",
       [] {
         CrashSendState sending;
         sending.stage = CrashSendState::Stage::Sending;
         CrashSendSlot slot(sending);
         run_crash_send_worker(slot, []() -> tl::expected<std::int64_t, std::string> { fail_deep_inside(); });
         const CrashSendState s = slot.copy();
         return s.stage == CrashSendState::Stage::Failed ? s.error : std::string("<nothing>");
       },
       kFault},
      {"product list",
       [] {
         ListSlot slot;
         run_products_list_worker(slot, []() -> ListOutcome { fail_deep_inside(); });
         auto outcome = slot.take();
         return outcome && !*outcome ? outcome->error() : std::string("<nothing>");
       },
       kFault},
      {"main screen's launcher update",
       [] {
         LauncherUpdateSlot slot;
         run_launcher_update_worker(slot, []() -> tl::expected<bool, std::string> { fail_deep_inside(); });
         auto outcome = slot.take();
         return outcome && !*outcome ? outcome->error() : std::string("<nothing>");
       },
       kFault},
      {"library's launcher update",
       [] {
         SelfUpdateSlot slot;
         run_library_self_update_worker(slot, []() -> SelfUpdateOutcome { fail_deep_inside(); });
         auto outcome = slot.take();
         return outcome && !*outcome ? outcome->error() : std::string("<nothing>");
       },
       kFault},
  };
}

}  // namespace

TEST(Workers, AThrowInsideTheWorkEndsInTheErrorOutcomeWithItsText) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.worker);
    EXPECT_EQ(c.run(), c.expected);
  }
}

TEST(Workers, RunWorkerPassesTheExceptionsTextOrSaysItWasNone) {
  std::string got;
  run_worker([] { throw std::out_of_range("row 7"); }, [&](const std::string& t) { got = t; });
  EXPECT_EQ(got, "row 7");
  run_worker([] { throw 42; }, [&](const std::string& t) { got = t; });
  EXPECT_EQ(got, "an internal error");
  got = "untouched";
  run_worker([] {}, [&](const std::string& t) { got = t; });
  EXPECT_EQ(got, "untouched");
  // A failure that cannot even be posted ends the worker, not the process.
  run_worker([] { throw 1; }, [](const std::string&) { throw 2; });
}

TEST(Workers, AStartedWorkerRunsItsBodyAndReportsNoFailure) {
  Slot<int> slot;
  bool failed = false;
  EXPECT_TRUE(start_worker([&](const std::string&) { failed = true; }, [](Slot<int> s) { s.replace(7); }, slot));
  for (int i = 0; i < 2000 && slot.copy() != 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(slot.copy(), 7);
  EXPECT_FALSE(failed);
}

namespace {
template <class F>
auto wait_until(F take) -> decltype(take()) {
  for (int i = 0; i < 6000; ++i) {
    if (auto v = take()) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}
}  // namespace

// What the screens call: each start leaves an outcome in the slot for the window to take.
TEST(Workers, TheScreensStartersEachEndInAnOutcome) {
  CrashSendSlot crash;
  ASSERT_TRUE(start_crash_send(LauncherConfig(), CrashReport(), "note", crash));
  // No backend address at all: the upload fails as unreachable.
  auto sent = wait_until([&]() -> std::optional<CrashSendState> {
    auto s = crash.copy();
    if (s.stage == CrashSendState::Stage::Sending) return std::nullopt;
    return s;
  });
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->stage, CrashSendState::Stage::Failed);
  EXPECT_EQ(sent->error.rfind("the server could not be reached (", 0), 0u) << sent->error;

  LauncherUpdateSlot main_update;
  ASSERT_TRUE(start_launcher_update(Entry(), kNowhere + "/blobs", "", HttpAgent(), main_update, /*skip=*/true));
  auto updated = wait_until([&] { return main_update.take(); });
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, (tl::expected<bool, std::string>(false)));

  SelfUpdateSlot library_update;
  ASSERT_TRUE(start_library_self_update(SelfRow{2, "http://127.0.0.2/new.exe", 0, std::string(64, 'a')},
                                        "127.0.0.2", "/nowhere/Q472 Launcher.exe", HttpAgent(), library_update));
  auto library_updated = wait_until([&] { return library_update.take(); });
  ASSERT_TRUE(library_updated);
  ASSERT_FALSE(*library_updated);
  EXPECT_EQ(library_updated->error(), "http://127.0.0.2/new.exe: not https, refused");

  LibraryState library;
  library.list_url = "http://127.0.0.2/products.json";
  library.host = "127.0.0.2";
  library.start_list_fetch(HttpAgent(), 3.0);
  EXPECT_TRUE(library.busy);
  ASSERT_TRUE(wait_until([&] { return library.take_list_result(LauncherConfig()); }));
  EXPECT_FALSE(library.busy);
  EXPECT_EQ(library.list_message, "list http://127.0.0.2/products.json: not https, refused");
}

// A fan-out whose work throws, on the calling thread or on any other: every thread is
// joined before the call returns (a thread left running would end the process), and
// the throw comes back as the call's error with its text.
TEST(RunOnThreads, AThrowAnywhereJoinsEveryThreadAndComesBackAsTheError) {
  struct Case {
    const char* where;
    std::function<bool(std::thread::id caller)> throws_here;
  };
  const std::vector<Case> cases = {
      {"on the calling thread", [](std::thread::id caller) { return std::this_thread::get_id() == caller; }},
      {"on the other threads", [](std::thread::id caller) { return std::this_thread::get_id() != caller; }},
      {"everywhere", [](std::thread::id) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> started{0}, ended{0};
    auto work = [&] {
      ++started;
      // The others are still at work while the throw unwinds.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      struct CountEnd {
        std::atomic<int>& n;
        ~CountEnd() { ++n; }
      } count_end{ended};
      if (c.throws_here(caller)) throw std::runtime_error("disk on fire");
    };
    const auto ran = run_on_threads(4, work);
    EXPECT_EQ(ended.load(), started.load());
    EXPECT_EQ(started.load(), 4);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "disk on fire");
  }

  // What is no std::exception still ends as an error.
  auto odd = [] { throw 42; };
  const auto ran = run_on_threads(2, odd);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "an internal error");

  int calls = 0;
  auto fine = [&] { ++calls; };
  EXPECT_TRUE(run_on_threads(1, fine));
  EXPECT_EQ(calls, 1);
}
