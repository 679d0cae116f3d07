// The main screen of an installed launcher: news, status and progress, the launcher's
// own update, the build line, PLAY, and the settings popup. Window thread only.
//
// [SECTION] rules without a frame
// [SECTION] news column
// [SECTION] gear and progress bar
// [SECTION] launcher update
// [SECTION] PLAY and the settings popup
// [SECTION] the frame
#include "window/screens/main_screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "game/game_start.h"
#include "platform/os.h"
#include "platform/spawn.h"
#include "sync/folder_lock.h"
#include "sync/installed_record.h"
#include "sync/signed_manifest.h"
#include "window/app/app.h"
#include "window/app/status_text.h"
#include "window/framework/fallback_font.h"
#include "window/screens/news_layout.h"

namespace q472 {

// [SECTION] rules without a frame
MainGeometry MainGeometry::of(const ImRect& r) {
  MainGeometry g;
  g.column_width = std::min(0.32f * r.GetWidth(), 380.0f);
  g.x0 = r.Min.x + 36;
  g.x1 = g.x0 + g.column_width;
  g.play = ImRect(ImVec2(r.Max.x - 360, r.Max.y - 120), ImVec2(r.Max.x - 40, r.Max.y - 32));
  g.m = r.Max.y - 78;
  g.bar = ImRect(ImVec2(g.x1 + 40, g.m), ImVec2(r.Max.x - 396, g.m + 24));
  g.card_floor = std::clamp(((r.Max.y - 36) - (r.Min.y + 284)) / 3 - 10, 84.0f, 150.0f);
  return g;
}

ImRect gear_rect(const ImRect& r, bool borderless) {
  const float x = borderless ? r.Max.x - 176 : r.Max.x - 64;
  return ImRect(ImVec2(x, r.Min.y + 18), ImVec2(x + 44, r.Min.y + 62));
}

MainStatus main_status(const CheckResult& check, const Progress& progress, bool sync_busy, bool installed,
                       bool unfinished) {
  MainStatus s;
  // A folder that may hold parts of two builds has no build to play until a sync ends.
  if (unfinished) installed = false;
  if (std::holds_alternative<CheckPending>(check)) {
    s.text = "Asking for the latest build…";
  } else if (const auto* failed = std::get_if<CheckFailed>(&check)) {
    if (unfinished) {
      s.text = fmt::format("{} ({})", kUnfinishedUpdateText, failed->text);
    } else if (failed->text == kNotSignedText || failed->list_refused) {
      s.text = failed->text;
      s.enabled = installed;
    } else if (!installed) {
      s.text = fmt::format("The update host cannot be reached: {}", failed->text);
    } else {
      s.text = fmt::format("The update host cannot be reached ({}): playing the installed build", failed->text);
      s.enabled = true;
    }
    // Nothing to play: a failed check must not be a dead end, the list is asked again.
    if (!installed) s.retry = s.recheck = s.enabled = true;
  } else {
    const auto& ready = std::get<CheckReady>(check);
    if (sync_busy) {
      s.text = progress.message;
    } else if (progress.error) {
      s.text = *progress.error;
      s.retry = true;
      s.enabled = true;
    } else if (progress.done) {
      s.text = fmt::format("Ready · build {}", ready.manifest.name);
      s.enabled = true;
    } else {
      s.text = "Checking files…";
    }
  }
  if (sync_busy) s.enabled = false;
  return s;
}

std::string repair_text(std::uint64_t listed, std::uint64_t fetched) {
  if (fetched == 0) return fmt::format("All {} files are in place", listed);
  return fmt::format("Repaired {} of {} files", fetched, listed);
}

std::optional<double> progress_ratio(const Progress& p) {
  if (p.bytes_total != 0)
    return std::min(1.0, static_cast<double>(p.bytes_done) / static_cast<double>(p.bytes_total));
  if (p.files_total != 0)
    return std::min(1.0, static_cast<double>(p.files_done) / static_cast<double>(p.files_total));
  return std::nullopt;
}

float progress_fill_width(float bar_width, double ratio) {
  const double half = 0.5 * (static_cast<double>(bar_width) - 16.0) * std::clamp(ratio, 0.0, 1.0);
  return static_cast<float>(2.0 * std::max(0.0, std::floor(half + 0.5)));
}

std::string megabytes_text(const Progress& p) {
  return fmt::format("{:.0f} / {:.0f} MB", static_cast<double>(p.bytes_done) / 1e6,
                     static_cast<double>(p.bytes_total) / 1e6);
}

namespace {
// A status line grows upward to at most this many lines.
constexpr int kStatusLines = 3;

int tint_alpha(double rest, float a) {
  return static_cast<int>(std::trunc(std::min(255.0, (rest + (1.0 - rest) * a) * 255.0 + 0.5)));
}
Colour white_at(int alpha) { return IM_COL32(255, 255, 255, alpha); }

// The install folder as error texts name it: made absolute (the longer, so first), or
// as given.
std::vector<std::string> folder_texts(const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(folder, ec);
  if (!ec && absolute != folder) texts.push_back(path_text(absolute));
  texts.push_back(path_text(folder));
  return texts;
}
}  // namespace

int news_card_alpha(float a) { return tint_alpha(0.92, a); }
int gear_alpha(float a) { return tint_alpha(0.85, a); }

namespace {

// [SECTION] news column
constexpr std::size_t kShownCards = 3;

// Brings the cached layout up to date: the first three cards (copied only when they
// changed), then the body size that lets the column end above the panel's foot.
void refresh_news_layout(LauncherApp::MainNewsLayout& cache, NewsSlot& news, const ImRect& r,
                         const MainGeometry& g, Colour text) {
  bool changed = false;
  const bool readable = news.update([&](std::vector<NewsCard>& cards) {
    const std::size_t n = std::min(cards.size(), kShownCards);
    if (cache.cards.size() == n && std::equal(cards.begin(), cards.begin() + n, cache.cards.begin())) return;
    cache.cards.assign(cards.begin(), cards.begin() + n);
    changed = true;
  });
  if (!readable && !cache.cards.empty()) {
    cache.cards.clear();
    changed = true;
  }
  const fw::FontSet* set = fw::current_fonts();
  const std::shared_ptr<const void> fonts = set ? set->identity : nullptr;
  if (!changed && cache.valid && cache.rect.Min.x == r.Min.x && cache.rect.Min.y == r.Min.y &&
      cache.rect.Max.x == r.Max.x && cache.rect.Max.y == r.Max.y && cache.colour == text &&
      cache.fonts.lock() == fonts)
    return;
  cache.rect = r;
  cache.colour = text;
  cache.fonts = fonts;
  cache.valid = true;
  for (float size : {15.0f, 14.0f, 13.0f}) {
    cache.bodies = layout_news_texts(cache.cards, kShownCards, size, text, g.column_width);
    cache.body_size = size;
    float end = r.Min.y + 284;
    for (const auto& body : cache.bodies) end += std::max(g.card_floor, body.extent.y + 68) + 10;
    if (end <= r.Max.y - 26) break;
  }
}

void draw_news(LauncherApp::MainNewsLayout& cache, const ScreenFrame& f, const MainGeometry& g,
               const fw::TextureHandle& card) {
  ImDrawList* painter = f.painter;
  const ImGuiID news_id = ImGui::GetID("news");
  float y = f.r.Min.y + 284;
  for (std::size_t i = 0; i < cache.bodies.size(); ++i) {
    const NewsCard& c = cache.cards[i];
    const TextBlock& body = cache.bodies[i];
    const float h = std::max(g.card_floor, body.extent.y + 68);
    const ImRect rect(ImVec2(g.x0, y), ImVec2(g.x1, y + h));
    const int index = static_cast<int>(i);
    const ImGuiID id = ImHashData(&index, sizeof index, news_id);
    bool hovered = false;
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);  // it only answers the pointer
    if (ImGui::ItemAdd(rect, id)) hovered = ImGui::ItemHoverable(rect, id);
    ImGui::PopItemFlag();
    const float a = animate_bool(id, hovered, 0.2f);
    nine_slice(painter, card, rect, 12, 24, white_at(news_card_alpha(a)));
    // The date keeps its place at the right; the title gets what is left, shortened.
    float title_right = rect.Max.x - 22;
    if (!c.date.empty())
      title_right = draw_text(painter, ImVec2(rect.Max.x - 22, rect.Min.y + 20), {2, 0}, c.date, 15, f.colours.text_dim)
                        .Min.x - 12;
    ImGui::PushID(index);
    draw_fitted_text(painter, ImVec2(rect.Min.x + 22, rect.Min.y + 18), {0, 0}, c.title, 21, f.colours.gold,
                     title_right - (rect.Min.x + 22), 1);
    ImGui::PopID();
    painter->PushClipRect(ImVec2(rect.Min.x + 18, rect.Min.y + 18), ImVec2(rect.Max.x - 18, rect.Max.y - 18), true);
    body.draw(painter, ImVec2(rect.Min.x + 22, rect.Min.y + 44));
    painter->PopClipRect();
    y += h + 10;
  }
}

// [SECTION] gear and progress bar
void draw_gear(LauncherApp& app, const ScreenFrame& f) {
  const ImRect rect = gear_rect(f.r, config_flag(app.config, {"borderless"}));
  const ImGuiID id = ImGui::GetID("##main_gear");
  bool hovered = false, held = false, clicked = false;
  if (ImGui::ItemAdd(rect, id)) clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held);
  f.stop();
  const float a = animate_bool(id, hovered, 0.2f);
  if (const auto& gear = app.textures.gear)
    f.painter->AddImage(gear->id, rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1), white_at(gear_alpha(a)));
  if (clicked) app.settings_open = !app.settings_open;
}

void draw_progress(LauncherApp& app, const ScreenFrame& f, const MainGeometry& g, const Progress& p) {
  auto ratio = progress_ratio(p);
  // A failed sync keeps its bar where it stopped, in red: what it did is not undone.
  if (app.sync_busy)
    app.bar_stopped_at = ratio;
  else if (p.error && app.bar_stopped_at)
    ratio = app.bar_stopped_at;
  if (!ratio) return;
  nine_slice(f.painter, app.textures.bar, g.bar, 4, 8, IM_COL32_WHITE);
  const float fill = progress_fill_width(g.bar.GetWidth(), *ratio);
  if (fill > 0 && app.textures.fill) {
    const float x = g.bar.Min.x + 8;
    if (p.error && !app.sync_busy)
      f.painter->AddRectFilled(ImVec2(x, g.m + 8), ImVec2(x + fill, g.m + 16), f.colours.red);
    else
      f.painter->AddImage(app.textures.fill->id, ImVec2(x, g.m + 8), ImVec2(x + fill, g.m + 16), ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32_WHITE);
  }
  if (p.bytes_total != 0 && app.sync_busy) {
    draw_text(f.painter, ImVec2(f.r.Max.x - 396, g.m - 8), {2, 2}, megabytes_text(p), 15, f.colours.text_dim);
  }
}

// A framework widget's text at `size` points: the nearest baked font, scaled to size.
void push_text_size(float size) {
  ImFont* font = fw::font_for(fw::kProportional, size);
  const float baked = font->FontSize * font->Scale;
  ImGui::SetWindowFontScale(baked > 0 ? size / baked : 1.0f);
  ImGui::PushFont(font);
}
void pop_text_size() {
  ImGui::PopFont();
  ImGui::SetWindowFontScale(1.0f);
}


}  // namespace

// [SECTION] launcher update
namespace {

// The update thread's outcome, once: a failure goes to the status line; success starts
// the (new) executable with this process's arguments and closes the window.
void take_update_result(LauncherApp& app) {
  auto result = app.launcher_update_result.take();
  if (!result) return;
  app.launcher_updating = false;
  finish_launcher_update(app, *result ? std::nullopt : std::optional(result->error()), app.status);
}

void press_update(LauncherApp& app, const Progress& progress) {
  // A restart in the middle of a sync would leave the game half written.
  if (app.sync_busy) return;
  std::optional<Entry> row;
  app.check_result.update([&](CheckResult& value) {
    if (const auto* ready = std::get_if<CheckReady>(&value)) row = ready->manifest.launcher;
  });
  if (!row) return;
  app.launcher_updating = true;
  app.repair_report = false;
  // The thread gets its own copies of everything: it may outlive this window.
  std::string blob_base = fmt::format("{}/blobs", host_base_url(app.config));
  // When no thread starts, the slot holds the reason: the next frame shows it and
  // brings the offer back, so it can be tried again.
  start_launcher_update(std::move(*row), std::move(blob_base), std::string(), app.agent, app.launcher_update_result,
                        progress.launcher_updated);
}

// `status_top`: where the status line's first line begins; a status of several lines
// lifts the notice above it.
void update_offer(LauncherApp& app, const ScreenFrame& f, const MainGeometry& g, const Progress& progress,
                  float status_top) {
  static const Json kNoSection;
  const Json* found = config_at(app.config, {"update"});
  const Json& section = found ? *found : kNoSection;
  const std::optional<std::string> offered = app.new_launcher_version.copy();
  const float one_line_top = g.m - 8 - fit_lines("Ag", 17, 100, 1).line_height;
  const ImVec2 at(g.x1 + 40, g.m - 40 - std::max(0.0f, one_line_top - status_top));
  const float width = g.play.Min.x - 16 - at.x;
  if (!offered) {
    if (!app.updated_to.empty())
      draw_fitted_text(f.painter, at, {0, 2}, update_text(section, "done", app.updated_to), 17, f.colours.gold, width,
                       1);
    return;
  }
  const std::string notice = update_text(section, app.launcher_updating ? "busy" : "ready", *offered);
  // Room for the Update button beside the notice.
  const ImRect drawn =
      draw_fitted_text(f.painter, at, {0, 2}, notice, 17, f.colours.gold, width - (app.launcher_updating ? 0 : 134), 1);
  if (app.launcher_updating) return;

  ImGui::SetCursorScreenPos(ImVec2(drawn.Max.x + 14, drawn.Min.y - 7));
  bool clicked = false;
  if (ImGui::BeginChild("##main_update", ImVec2(120, drawn.GetHeight() + 14), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
    push_text_size(17);
    ImGui::BeginDisabled(app.sync_busy);
    {
      WidgetStyle style(f.colours);
      ImGui::PushStyleColor(ImGuiCol_Text, f.colours.gold);
      clicked = ImGui::Button(update_text(section, "button", *offered).c_str());
      f.stop();
      ImGui::PopStyleColor();
    }
    ImGui::EndDisabled();
    pop_text_size();
  }
  ImGui::EndChild();
  if (clicked) press_update(app, progress);
}

// [SECTION] PLAY and the settings popup
void press_play(LauncherApp& app) {
  std::string exe = "Q472.exe";
  if (auto name = config_text(app.config, {"game_exe", "windows"})) exe = *name;
  // Held until the game has started: never while another launcher changes the folder.
  const auto lock = lock_now(install_lock_file(app.folder), app.folder);
  if (!lock) {
    app.status = lock.error();
    return;
  }
  // Read again under the lock: another launcher may have left an update half done.
  app.update_unfinished = q472::update_unfinished(app.folder);
  if (app.update_unfinished) {
    app.status = kUnfinishedUpdateText;
    return;
  }
  auto started = start_game(app.folder, exe, {});
  if (started)
    app.close_window = true;
  else
    app.status = started.error();
}

void settings_popup(LauncherApp& app, const ScreenFrame& f) {
  const ImRect rect(ImVec2(f.r.Max.x - 344, f.r.Min.y + 72), ImVec2(f.r.Max.x - 20, f.r.Min.y + 272));
  nine_slice(f.painter, app.textures.panel, rect, 20, 40, IM_COL32_WHITE);
  const ImRect inner(ImVec2(rect.Min.x + 24, rect.Min.y + 24), ImVec2(rect.Max.x - 24, rect.Max.y - 24));
  ImGui::SetCursorScreenPos(inner.Min);
  bool repair = false, uninstall = false;
  if (ImGui::BeginChild("##main_settings", inner.GetSize(), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
    auto label = [&](const std::string& text, float size, Colour colour) {
      push_text_size(size);
      fw::note_missing_glyphs(text);
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      ImGui::TextUnformatted(text.c_str());
      ImGui::PopStyleColor();
      pop_text_size();
    };
    const float width = inner.GetWidth();
    label(fit_lines("Settings", 20, width, 1, false).lines.front(), 20, f.colours.gold);
    path_label("Installed in ", path_text(app.folder), 14, width,
               [&](const std::string& text) { label(text, 14, f.colours.text_dim); });
    ImGui::BeginDisabled(app.sync_busy);
    push_text_size(17);
    {
      WidgetStyle style(f.colours);
      repair = ImGui::Button(break_ligatures("Check and repair files").c_str());
      f.stop();
      uninstall = ImGui::Button("Uninstall Q472");
      f.stop();
    }
    pop_text_size();
    ImGui::EndDisabled();
    const std::string& version = launcher_version();
    label(fit_lines(fmt::format("Launcher {}", version.empty() ? "0.1.0" : version), 13, width, 1, false).lines.front(),
          13, f.colours.text_dim);
  }
  ImGui::EndChild();
  if (repair) {
    // Without a list to repair from, the list is asked for first; the repair follows.
    if (std::holds_alternative<CheckFailed>(app.check_result.copy()))
      app.recheck();
    else
      app.start_sync();
    app.repair_report = true;
    app.settings_open = false;
  }
  if (uninstall) {
    app.screen = Screen::Uninstall;
    app.settings_open = false;
    app.repair_report = false;
  }
}

}  // namespace

// [SECTION] the frame
void LauncherApp::main_screen(const ScreenFrame& f, const CheckResult& check, const Progress& progress) {
  const MainGeometry g = MainGeometry::of(f.r);

  refresh_news_layout(main_news, news, f.r, g, f.colours.text);
  draw_news(main_news, f, g, textures.card);

  draw_gear(*this, f);

  MainStatus state = main_status(check, progress, sync_busy, installed.has_value(), update_unfinished);
  // A repair says what it found until the next action.
  const auto* checked = std::get_if<CheckReady>(&check);
  if (repair_report && checked && !sync_busy && progress.done && !progress.error)
    state.text = repair_text(checked->manifest.files.size(), progress.files_total);
  draw_progress(*this, f, g, progress);
  // The status keeps to its own area: left of the megabytes while they show, else left
  // of PLAY; a long one wraps upward.
  float status_right = g.play.Min.x - 16;
  if (progress.bytes_total != 0 && sync_busy)
    status_right = f.r.Max.x - 396 - layout_text(megabytes_text(progress), fw::kProportional, 15, 0, 0).extent.x - 16;
  const std::vector<std::string> paths = folder_texts(folder);
  const ImRect status_drawn =
      draw_status_text(f.painter, ImVec2(g.x1 + 40, g.m - 8), {0, 2}, state.text, paths, 17,
                       progress.error ? f.colours.red : f.colours.text, status_right - (g.x1 + 40), kStatusLines);

  take_update_result(*this);
  update_offer(*this, f, g, progress, status_drawn.Min.y);

  const auto* ready = std::get_if<CheckReady>(&check);
  draw_fitted_text(f.painter, ImVec2(g.x1 + 40, g.m + 34), {0, 0},
                   fmt::format("Installed {}{} · Latest {}", installed ? installed->name : "none",
                               update_unfinished ? " (update not finished)" : "",
                               ready ? ready->manifest.name : "?"),
                   15, f.colours.text_dim, g.play.Min.x - 16 - (g.x1 + 40), 1);

  const bool play_clicked = big_button(textures, g.play, state.retry ? "RETRY" : "PLAY", state.enabled);
  f.stop();
  if (play_clicked) {
    repair_report = false;
    if (state.recheck)
      recheck();
    else if (state.retry)
      start_sync();
    else
      press_play(*this);
  }

  // Above PLAY, as wide as PLAY reaches to the window's edge.
  if (!status.empty())
    draw_status_text(f.painter, ImVec2(f.r.Max.x - 360, f.r.Max.y - 130), {0, 2}, status, paths, 15, f.colours.red,
                     340, kStatusLines);

  f.zone(FocusOrder::Zone::Popup);
  if (f.escape) settings_open = false;
  if (settings_open) settings_popup(*this, f);
  f.zone(FocusOrder::Zone::Body);
}

}  // namespace q472
