// The start-up check's thread posting into the slots while another thread reads them
// each "frame", as the window does; also run under TSan.
#include <gtest/gtest.h>

#include <thread>

#include "support/site_host.h"
#include "sync/startup_check.h"

using namespace q472;

using namespace testing_support;

TEST(StartupCheckThread, PostsWhileTheWindowCopiesTheSlots) {
  SiteHost host;
  const Manifest list = host.publish({{"game.exe", "game"}});
  Flag logged_out = make_flag(false);
  NewLauncherSlot offer;
  Slot<CheckResult> check;
  NewsSlot news{std::vector<NewsCard>{{"Built in", "", ""}}};

  std::thread worker(startup_checks_thread, HttpAgent(), host.base() + "/manifest-windows.signed", "tok",
                     host.base() + "/news.json", logged_out, offer, check, news, LauncherSelf{}, std::nullopt);
  // The window's side: copy every slot, never wait for the worker.
  bool ready = false, fetched = false;
  for (int frame = 0; frame < 200000 && !(ready && fetched); ++frame) {
    ready = std::holds_alternative<CheckReady>(check.copy());
    fetched = news.copy().at(0).title == "Build 1 is out";
    (void)offer.copy();
    (void)logged_out->exchange(false);
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(check.copy(), CheckResult(CheckReady{list}));
  EXPECT_EQ(news.copy().at(0).title, "Build 1 is out");
  EXPECT_FALSE(logged_out->load());
}
