// The crash dialog's upload thread: it hands its outcome over through the shared slot
// while another thread reads that slot.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "crash/upload.h"
#include "q472-host/crash_backend.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

using namespace q472;

using testing_support::HttpsServer;
using testing_support::TempDir;

namespace {

// Reads the slot the way the window does, once a "frame", until the upload has ended.
CrashSendState wait_for_outcome(const CrashSendSlot& slot) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    CrashSendState s = slot.copy();
    if (s.stage != CrashSendState::Stage::Sending || std::chrono::steady_clock::now() > give_up) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Backend {
  TempDir folder;
  HttpsServer https;
  explicit Backend(CrashBackendOptions options) {
    testing_support::trust_test_ca();
    options.folder = folder.path();
    mount_crash_backend(https.server(), std::move(options));
    https.start();
  }
  std::vector<std::string> args() const { return {"q472-launcher", "--crash-url=" + https.base_url() + "/crash"}; }
};

CrashSendSlot sending_slot() {
  CrashSendState s;
  s.stage = CrashSendState::Stage::Sending;
  return CrashSendSlot(s);
}

}  // namespace

TEST(CrashSendThread, StoresTheIdForTheWindow) {
  Backend backend{CrashBackendOptions{}};
  CrashSendSlot slot = sending_slot();
  CrashReport report;
  report.kind = "exit";
  std::thread(crash_send_thread, LauncherConfig(), report, std::string("note"), backend.args(), slot).detach();
  const auto s = wait_for_outcome(slot);
  EXPECT_EQ(s.stage, CrashSendState::Stage::Sent);
  EXPECT_EQ(s.id, 1);
}

TEST(CrashSendThread, StoresTheErrorText) {
  CrashBackendOptions options;
  options.answer_status = 503;
  options.answer_body = R"({"error": "backend is resting"})";
  Backend backend{options};
  CrashSendSlot slot = sending_slot();
  std::thread(crash_send_thread, LauncherConfig(), CrashReport(), std::string(), backend.args(), slot).detach();
  const auto s = wait_for_outcome(slot);
  EXPECT_EQ(s.stage, CrashSendState::Stage::Failed);
  EXPECT_EQ(s.error, "backend is resting");
}

TEST(CrashSendThread, BrokenSlotDropsTheOutcome) {
  Backend backend{CrashBackendOptions{}};
  CrashSendSlot slot = sending_slot();
  slot.break_slot();
  // Joined here only so the test knows the thread is done; the dialog never joins it.
  std::thread t(crash_send_thread, LauncherConfig(), CrashReport(), std::string(), backend.args(), slot);
  t.join();
  EXPECT_TRUE(slot.broken());
  EXPECT_EQ(slot.copy().stage, CrashSendState::Stage::Idle);  // a broken slot reads as empty
  // The report did reach the backend.
  EXPECT_TRUE(std::filesystem::exists(backend.folder.path() / "report-1.json"));
}
