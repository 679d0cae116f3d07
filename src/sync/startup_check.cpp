/*
 * Runs the launcher's start-up check on the calling thread and reports only through the slots and
 * flag it is given. The signed list is fetched and held against the installed build, then it
 * decides whether a newer launcher is offered, raises the logged-out flag on a refused login, and
 * posts Ready or Failed into the check slot. The news are fetched after that. On the thread path,
 * run_startup_check_worker notes whether the check has posted, so a throw before that point still
 * ends as Failed.
 */
#include "sync/startup_check.h"

#include "config/config.h"
#include <fmt/format.h>

#include "core/worker.h"
#include "platform/file_hash.h"
#include "sync/older_list.h"
#include "sync/signed_manifest.h"

namespace q472 {

namespace {

// The news document is small; anything far larger is not a news document.
constexpr std::uint64_t kNewsLimit = 4 * 1024 * 1024;

// Every failure here leaves the news slot as it was: no response, a body that cannot be read
// within the limit, a body that does not parse, or one with no cards.
void fetch_news(const HttpAgent& agent, const std::string& news_url, NewsSlot& news) {
  HttpRequest req;
  req.url = news_url;
  req.document = true;
  req.headers.emplace_back("x-q472-launcher", launcher_version());
  auto resp = agent.send(req);
  if (!resp) return;
  auto body = resp->read_all(kNewsLimit);
  if (!body) return;
  auto cards = read_news_body(*body);
  if (!cards || cards->empty()) return;
  news.replace(std::move(*cards));
}

}  // namespace

LauncherSelf LauncherSelf::current() { return LauncherSelf{installed_launcher_dir(), own_exe_path()}; }

// A name is returned only when the list has a launcher row with a hash, both launcher locations
// are known, and this executable's hash does not match that row.
std::optional<std::string> offered_launcher_version(const Manifest& manifest, const LauncherSelf& self) {
  if (!manifest.launcher || manifest.launcher->sha256.empty()) return std::nullopt;
  // A launcher outside the installed folder, or one whose path is unknown, is offered nothing.
  if (!self.installed_dir || !self.exe) return std::nullopt;
  auto own = sha256_file(*self.exe);
  // An executable that cannot be read cannot prove it is the offered one.
  if (own && Sha256Digest(*own) == manifest.launcher->sha256) return std::nullopt;
  return manifest.launcher->name;
}

namespace {

// Steps up to the check's outcome: the signed list, the offered launcher, the refused
// login, and Ready or Failed in the check slot.
void check_signed_list(const HttpAgent& agent, const std::string& manifest_url, const std::string& token,
                       const Flag& logged_out, NewLauncherSlot& new_launcher_version, Slot<CheckResult>& check_result,
                       const std::string& key_hex, const LauncherSelf& self,
                       std::optional<std::int64_t> installed_build) {
  auto manifest = fetch_signed_manifest_with_key(agent, manifest_url, token, key_hex);
  if (manifest) {
    // An older list offers nothing of its own, its launcher least of all.
    if (auto newer = refuse_older_list(*manifest, installed_build); !newer) {
      // The offer is cleared first, so a refused list never leaves an earlier offer on the screen;
      // the `true` marks this Failed as a refused list.
      new_launcher_version.replace(std::nullopt);
      check_result.replace(CheckFailed{std::move(newer.error()), true});
      return;
    }
    new_launcher_version.replace(offered_launcher_version(*manifest, self));
  } else if (manifest.error() == kRefusedLoginText) {
    // Setting this flag makes the window clear and save the token and set the check back to
    // pending.
    logged_out->store(true);
  }
  // A refused login still falls through to here and ends as Failed with the refusal text.
  if (manifest)
    check_result.replace(CheckReady{std::move(*manifest)});
  else
    check_result.replace(CheckFailed{manifest.error()});
}

}  // namespace

// Nothing here catches a throw from either step, so the caller gets it.
void run_startup_checks(const HttpAgent& agent, const std::string& manifest_url, const std::string& token,
                        const std::string& news_url, const Flag& logged_out, NewLauncherSlot& new_launcher_version,
                        Slot<CheckResult>& check_result, NewsSlot& news, const std::string& key_hex,
                        const LauncherSelf& self, std::optional<std::int64_t> installed_build) {
  check_signed_list(agent, manifest_url, token, logged_out, new_launcher_version, check_result, key_hex, self,
                    installed_build);
  fetch_news(agent, news_url, news);
}

std::string check_failed_text(const std::string& reason) { return fmt::format("the check failed ({})", reason); }

void run_startup_check_worker(Slot<CheckResult>& check_result, const std::function<void()>& check,
                              const std::function<void()>& news) {
  // `posted` becomes true only after the check returns, so its outcome is in the slot. A throw
  // from the check leaves it false and gets a Failed; a throw from the news finds it true and is
  // dropped.
  bool posted = false;
  run_worker(
      [&] {
        check();
        posted = true;
        news();
      },
      [&](const std::string& reason) {
        // The news fail silently; only a check that never posted needs its Failed.
        if (!posted) check_result.replace(CheckFailed{check_failed_text(reason)});
      });
}

void startup_checks_thread(HttpAgent agent, std::string manifest_url, std::string token, std::string news_url,
                           Flag logged_out, NewLauncherSlot new_launcher_version, Slot<CheckResult> check_result,
                           NewsSlot news, LauncherSelf self, std::optional<std::int64_t> installed_build) {
  run_startup_check_worker(
      check_result,
      [&] {
        // This build's key is used here, while run_startup_checks takes its key from the caller.
        check_signed_list(agent, manifest_url, token, logged_out, new_launcher_version, check_result,
                          std::string(manifest_key_hex()), self, installed_build);
      },
      [&] { fetch_news(agent, news_url, news); });
}

}  // namespace q472
