#include "q472-host/crash_backend.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/files.h"
#include "platform/atomic_file.h"

using namespace q472;

namespace {

// A report is a few hundred KiB at most (the log window is 512 KiB before escaping).
constexpr std::size_t kReportLimit = 8 * 1024 * 1024;

struct Store {
  std::mutex mutex;
  std::filesystem::path folder;
  std::int64_t last_id = 0;
};

// Ids go on from the highest report already in the folder, so a restart reuses none.
std::int64_t highest_id(const std::filesystem::path& folder) {
  std::int64_t high = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("report-", 0) != 0 || name.size() <= 12 || name.substr(name.size() - 5) != ".json") continue;
    try {
      high = std::max<std::int64_t>(high, std::stoll(name.substr(7, name.size() - 12)));
    } catch (...) {
    }
  }
  return high;
}

void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Stores one report; the id, or an error text for the answer.
std::optional<std::int64_t> store_report(Store& store, nlohmann::ordered_json report) {
  // The account token proves who sent the report; the stored copy never keeps it.
  report.erase("token");
  const std::string text = report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  std::lock_guard lock(store.mutex);
  std::error_code ec;
  std::filesystem::create_directories(store.folder, ec);
  const std::int64_t id = store.last_id + 1;
  // A report holds the player's log, name and machine: its file is the owner's alone,
  // from its creation on.
  const auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  if (write_file_atomic(store.folder / fmt::format("report-{}.json", id), text, owner_only)) return std::nullopt;
  store.last_id = id;
  return id;
}

}  // namespace

void mount_crash_backend(httplib::Server& server, CrashBackendOptions options) {
  auto store = std::make_shared<Store>();
  store->folder = options.folder;
  store->last_id = highest_id(options.folder);
  auto opts = std::make_shared<const CrashBackendOptions>(std::move(options));

  server.Post(opts->path, [store, opts](const httplib::Request& req, httplib::Response& res) {
    if (opts->hold) {
      const auto until = std::chrono::steady_clock::now() + opts->hang_limit;
      while (!opts->hold->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (opts->answer_status) {
      res.status = *opts->answer_status;
      res.set_content(opts->answer_body, opts->answer_type.c_str());
      return;
    }
    if (req.body.size() > kReportLimit) return answer_json(res, 413, {{"error", "the report is too large"}});
    auto report = nlohmann::ordered_json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (report.is_discarded() || !report.is_object())
      return answer_json(res, 400, {{"error", "the report is not a JSON object"}});
    auto id = store_report(*store, std::move(report));
    if (!id) return answer_json(res, 500, {{"error", "the report could not be stored"}});
    answer_json(res, 200, {{"id", *id}});
  });
}
