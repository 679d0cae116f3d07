// The library's action area: what the big button says and does, the status line, the
// version line and the progress bar of the selected product's job.
//
// [SECTION] the decision
// [SECTION] drawing
// [SECTION] the click
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "core/worker.h"
#include "products/product_folder.h"
#include "products/product_job.h"
#include "products/work_folders.h"
#include "window/app/app.h"
#include "window/app/status_text.h"
#include "window/screens/library_actions.h"

namespace q472 {

// [SECTION] the decision
JobSnapshot job_snapshot(const LibraryState& state, const Product* product) {
  JobSnapshot snap;
  if (!product) return snap;
  const auto it = state.jobs.find(product->id);
  if (it == state.jobs.end()) return snap;
  snap.present = true;
  snap.running = it->second.running;
  snap.action = it->second.action;
  snap.progress = it->second.progress.copy();  // a broken lock gives the empty record
  return snap;
}

namespace {
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string none_or_list_message(const LibraryState& s, const LauncherConfig& config) {
  return s.list_message.empty() ? library_word(config, "none") : s.list_message;
}
}  // namespace

ActionDecision decide_action(const LibraryState& s, const LauncherConfig& config, const Product* product,
                             const std::optional<std::string>& installed, const JobSnapshot& job) {
  if (!product) return {none_or_list_message(s, config), "INSTALL", false, false};
  // The button keeps saying what runs: an UPDATE under way is no INSTALL.
  if (job.running) return {job.progress.message, job.action.empty() ? "INSTALL" : job.action, false, true};
  if (s.updating)
    return {config_text(config, {"update", "busy"}).value_or(""), installed ? "PLAY" : "INSTALL", false, false};
  if (!installed && product->url.empty()) return {none_or_list_message(s, config), "INSTALL", false, false};
  if (job.progress.error) return {*job.progress.error, "RETRY", true, false};
  if (!installed && product->needs_code == 1 && trimmed_code(s.access_code).empty())
    return {replace_all(library_word(config, "need_code"), "{name}", product->name), "INSTALL", false, false};
  if (!installed) return {"", "INSTALL", true, false};
  if (!product->url.empty() && *installed != product->version)
    return {fmt::format("{} → {}", *installed, product->version), "UPDATE", true, false};
  return {library_word(config, "ready"), "PLAY", true, false};
}

std::string started_text(const LauncherConfig& config, const Product& product) {
  return replace_all(library_word(config, "started"), "{name}", product.name);
}

std::string version_line(const Product& product, const std::optional<std::string>& installed) {
  const std::string have = !installed ? "none" : installed->empty() ? "yes" : *installed;
  return fmt::format("Installed {} · Latest {}", have, product.version.empty() ? "?" : product.version);
}

float progress_fill_width(float bar_width, std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  const float ratio = std::min(static_cast<float>(done) / static_cast<float>(total), 1.0f);
  return 2.0f * std::round((bar_width - 16.0f) * ratio * 0.5f);
}

std::string megabytes_text(std::uint64_t done, std::uint64_t total) {
  return fmt::format("{:.0f} / {:.0f} MB", static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6);
}

// [SECTION] drawing
namespace {
void progress_bar(const LauncherApp& app, const ScreenFrame& f, const JobSnapshot& job, bool running) {
  const Progress& p = job.progress;
  if (p.bytes_total == 0) return;
  const ImRect& r = f.r;
  const ImRect bar(ImVec2(r.Min.x + 376, r.Max.y - 72), ImVec2(r.Max.x - 376, r.Max.y - 48));
  nine_slice(f.painter, app.textures.bar, bar, 4, 8, IM_COL32_WHITE);
  const float width = progress_fill_width(bar.GetWidth(), p.bytes_done, p.bytes_total);
  if (width > 0 && app.textures.fill)
    f.painter->AddImage(app.textures.fill->id, ImVec2(bar.Min.x + 8, bar.Min.y + 8),
                        ImVec2(bar.Min.x + 8 + width, bar.Min.y + 16), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
  if (running)
    draw_text(f.painter, ImVec2(r.Max.x - 376, r.Max.y - 80), {2, 2}, megabytes_text(p.bytes_done, p.bytes_total), 15,
              f.colours.text_dim);
}

// [SECTION] the click
void start_job(LauncherApp& app, LibraryState& s, const LibrarySelection& sel, const std::string& action) {
  const Product& product = *sel.product;
  ProductJob fresh;
  fresh.running = true;
  fresh.action = action;
  // The thread owns copies of everything but the two shared handles.
  start_worker(
      [&](const std::string& why) {
        update_progress(fresh.progress, [&](Progress& p) { p.error = fmt::format("the job could not start ({})", why); });
      },
      product_job_thread, app.agent, product, sel.folder, trimmed_code(s.access_code), s.settings, fresh.progress,
      fresh.stop);
  // Replacing the entry releases the old handles; an old thread keeps its own.
  s.jobs[product.id] = std::move(fresh);
  s.status_message.clear();
}
}  // namespace

void library_actions(LauncherApp& app, LibraryState& s, const ScreenFrame& f, LibrarySelection& sel) {
  const JobSnapshot job = job_snapshot(s, sel.product);
  const ActionDecision d = decide_action(s, app.config, sel.product, sel.installed, job);
  sel.job_running = d.running;
  const ImRect& r = f.r;

  progress_bar(app, f, job, d.running);
  const std::string& status = s.status_message.empty() ? d.status : s.status_message;
  // The status keeps left of the button (and of the megabytes while they show); a long
  // one wraps upward and, still too long, shows whole under the pointer.
  float status_right = r.Max.x - 352;
  if (d.running && job.progress.bytes_total > 0)
    status_right = r.Max.x - 376 -
                   layout_text(megabytes_text(job.progress.bytes_done, job.progress.bytes_total), fw::kProportional,
                               15, 0, 0)
                       .extent.x -
                   16;
  // Errors name the product's folder under the install root: the folder gives way first.
  std::vector<std::string> paths;
  if (sel.product) paths.push_back(path_text(sel.folder));
  paths.push_back(path_text(s.root));
  draw_status_text(f.painter, ImVec2(r.Min.x + 376, r.Max.y - 80), {0, 2}, status, paths, 17,
                   job.progress.error ? f.colours.red : f.colours.text, status_right - (r.Min.x + 376), 3);
  if (sel.product)
    draw_fitted_text(f.painter, ImVec2(r.Min.x + 376, r.Max.y - 38), {0, 0}, version_line(*sel.product, sel.installed),
                     15, f.colours.text_dim, r.Max.x - 352 - (r.Min.x + 376), 1);

  const ImRect button(ImVec2(r.Max.x - 340, r.Max.y - 112), ImVec2(r.Max.x - 40, r.Max.y - 28));
  const bool clicked = big_button(app.textures, button, d.label, d.enabled);
  f.stop();
  if (!clicked || !sel.product) return;
  if (d.label == "PLAY") {
    // Never while another launcher changes the product: held until the game has started.
    const auto lock = lock_product_now(sel.folder);
    tl::expected<void, std::string> played = tl::unexpected(lock ? std::string() : lock.error());
    if (lock) played = play_product(sel.folder, sel.product->exe, app.config, {});
    s.status_message = played ? started_text(app.config, *sel.product) : played.error();
  } else {
    start_job(app, s, sel, d.label);
  }
}

}  // namespace q472
