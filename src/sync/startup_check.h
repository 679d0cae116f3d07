#pragma once
// The main screen's start-up check: the signed download list, whether a newer launcher
// is offered, the refused-login flag, and the news. It reports only through the shared
// slots it is given; the window reads them each frame.
//
// Threads: startup_checks_thread is a thread body (start it on a detached thread; it
// blocks on the network and never throws; whatever the check throws before it posts
// ends as Failed). run_startup_checks is the same work for a given key and launcher
// location, for any thread that may block.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/slot.h"
#include "net/http.h"
#include "records/news.h"
#include "sync/check_result.h"

namespace q472 {

using NewLauncherSlot = Slot<std::optional<std::string>>;
using NewsSlot = Slot<std::vector<NewsCard>>;

// Where the running launcher sits: the installed launcher folder (none when the marker
// is not beside it) and the executable's own path (none when the system cannot tell).
struct LauncherSelf {
  std::optional<std::filesystem::path> installed_dir;
  std::optional<std::filesystem::path> exe;
  static LauncherSelf current();
};

// `self` is taken by the starter (LauncherSelf::current() on the window thread), so the
// thread reads none of the process's own cells. `installed_build`: the build of the
// installed state, none when nothing is installed; a list older than it is refused
// (Failed with list_refused) and offers no launcher.
void startup_checks_thread(HttpAgent agent, std::string manifest_url, std::string token, std::string news_url,
                           Flag logged_out, NewLauncherSlot new_launcher_version, Slot<CheckResult> check_result,
                           NewsSlot news, LauncherSelf self, std::optional<std::int64_t> installed_build);
// startup_checks_thread around its two steps: `check` posts the check's outcome, then
// `news` fetches the news. What `check` throws ends as Failed with check_failed_text;
// what the news throw is dropped, the check having posted already.
void run_startup_check_worker(Slot<CheckResult>& check_result, const std::function<void()>& check,
                              const std::function<void()>& news);
// The Failed text of a check that could not run to its end: "the check failed ({})".
std::string check_failed_text(const std::string& reason);

void run_startup_checks(const HttpAgent& agent, const std::string& manifest_url, const std::string& token,
                        const std::string& news_url, const Flag& logged_out, NewLauncherSlot& new_launcher_version,
                        Slot<CheckResult>& check_result, NewsSlot& news, const std::string& key_hex,
                        const LauncherSelf& self, std::optional<std::int64_t> installed_build = std::nullopt);

// The version a list's launcher row offers to this launcher, or none.
std::optional<std::string> offered_launcher_version(const Manifest& manifest, const LauncherSelf& self);

}  // namespace q472
