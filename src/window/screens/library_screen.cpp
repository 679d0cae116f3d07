// The library screen's frame: workers' outcomes, re-asking for the list, the
// launcher's own update, and the header, news, product panel, version choice and
// access-code row. The action area and the overlays live in their own files.
//
// [SECTION] pure rules
// [SECTION] widget helpers
// [SECTION] workers and timing
// [SECTION] header: tabs, gear, links
// [SECTION] news column
// [SECTION] product panel, version choice, code row
// [SECTION] the frame
#include "window/screens/library_screen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include <imgui_stdlib.h>

#include "core/text.h"
#include "platform/os.h"
#include "platform/spawn.h"
#include "products/library_self_update.h"
#include "products/product_folder.h"
#include "sync/download.h"
#include "window/app/app.h"
#include "window/framework/fallback_font.h"
#include "window/screens/library_actions.h"
#include "window/screens/library_popups.h"

namespace q472 {

// [SECTION] pure rules
std::string size_text(std::uint64_t s) {
  // Uses decimal units. 1,500,000,000 gives "1.5 GB" and 1,000,000 gives "1 MB". 999,999 falls to
  // kilobytes, 999 plus 1 for the remainder, so "1000 KB". Kilobytes round up, so 1001 gives "2
  // KB" and 0 gives "0 KB".
  if (s > 999'999'999) return fmt::format("{:.1f} GB", static_cast<double>(s) / 1e9);
  if (s > 999'999) return fmt::format("{:.0f} MB", static_cast<double>(s) / 1e6);
  return fmt::format("{} KB", s / 1000 + (s % 1000 != 0 ? 1 : 0));
}

// Leaves out each empty piece. Version "1.2", size 0 and installed "1.1" give "Version 1.2 ·
// installed 1.1". With no piece at all the result is "".
std::string details_line(const Product& p, const std::optional<std::string>& installed) {
  std::vector<std::string> parts;
  if (!p.version.empty()) parts.push_back(fmt::format("Version {}", p.version));
  if (p.size != 0) parts.push_back(size_text(p.size));
  if (installed) parts.push_back(fmt::format("installed {}", *installed));
  return fmt::format("{}", fmt::join(parts, " · "));
}

// Reads the number at library.<key>, or `fallback` when the config has no number there.
double library_period(const LauncherConfig& config, std::string_view key, double fallback) {
  return config_number(config, {"library", key}).value_or(fallback);
}

// Parses without throwing. A malformed document, or one with no integer self_version, counts as
// version 1.
std::int64_t self_version_of(std::string_view config_text) {
  const Json doc = Json::parse(config_text.begin(), config_text.end(), nullptr, false);
  if (doc.is_discarded()) return 1;
  return config_integer(doc, {"self_version"}).value_or(1);
}

// [SECTION] widget helpers
namespace {

// An item over a rect that senses clicks; true on the frame it is clicked.
bool click_area(ImGuiID id, const ImRect& rect, bool* hovered) {
  *hovered = false;
  // An item that ImGui rejects, for example one that is clipped away, never clicks, and `hovered`
  // stays false.
  if (!ImGui::ItemAdd(rect, id)) return false;
  bool held = false;
  return ImGui::ButtonBehavior(rect, id, hovered, &held);
}

// The hover tint of the header's pieces: v in every channel.
Colour fade_tint(float base, float reach, float h) {
  // For example, base 0.55 and reach 0.3 give 140 at h 0 and 217 at h 1. Alpha takes the same
  // value, so the piece also fades.
  const int v = static_cast<int>(std::clamp((reach * h + base) * 255.0f + 0.5f, 0.0f, 255.0f));
  return IM_COL32(v, v, v, v);
}

void image(ImDrawList* painter, const fw::TextureHandle& t, ImVec2 a, ImVec2 b, Colour tint) {
  // A texture that is not loaded draws nothing.
  if (t) painter->AddImage(t->id, a, b, ImVec2(0, 0), ImVec2(1, 1), tint);
}

// The built-in support page, for a configuration without one.
constexpr const char* kDefaultSupportUrl = "https://q472.example/support";

// [SECTION] workers and timing
bool sweep_jobs(LibraryState& s) {
  // Returns whether any job is still running after this sweep. Callers use the result to hold back
  // list results, re-asks and the self-update.
  bool any = false;
  for (auto& [id, job] : s.jobs) {
    if (job.running) {
      bool ended = false;
      // A broken lock runs nothing and leaves the entry as it is.
      if (job.progress.update([&](Progress& p) { ended = p.done || p.error.has_value(); }) && ended) {
        job.running = false;
        // The job may have changed the product folder, so the installed version is read again on
        // this frame.
        s.installed_read.valid = false;
      }
    }
    any = any || job.running;
  }
  return any;
}

void reask(LauncherApp& app, LibraryState& s, const ScreenFrame& f, bool jobs_running) {
  // Without a context the window counts as focused. focus_regained is set only when focus comes
  // back after being lost.
  const bool focused = f.ctx ? f.ctx->focused() : true;
  if (focused && !s.was_focused) s.focus_regained = true;
  s.was_focused = focused;

  const double recheck_s = library_period(app.config, "recheck_s", 600);
  const double recheck_focus_s = library_period(app.config, "recheck_focus_s", 30);
  // Never asks while a job runs or a fetch is under way. A recheck_s of 0 or less turns off the
  // timed ask but keeps the ask on regained focus.
  if (!jobs_running && !s.busy) {
    const double elapsed = f.now - s.last_ask;
    if ((recheck_s > 0 && elapsed >= recheck_s) || (s.focus_regained && elapsed >= recheck_focus_s))
      s.start_list_fetch(app.agent, f.now);
  }
  // Wakes the frame when the next timed ask is due, at least 0.1 s ahead. With recheck 600, last
  // ask at 100 and now at 650, the wake comes in 50 s.
  if (recheck_s > 0 && f.ctx) f.ctx->request_repaint_after(std::max(recheck_s + s.last_ask - f.now, 0.1));
}

std::int64_t own_self_version() {
  // The built-in document never changes while the process runs.
  static const std::int64_t version = self_version_of(builtin_config_text());
  return version;
}

void start_self_update(LauncherApp& app, LibraryState& s, bool jobs_running) {
  // Each version is tried at most once per run, because last_tried_version is set before the
  // attempt and is compared here.
  if (s.updating || jobs_running || !s.launcher_row || s.launcher_row->version == s.last_tried_version) return;
  const SelfRow& row = *s.launcher_row;
  // Needs a newer version than the built-in one, a URL, and a SHA-256 written as 64 hex
  // characters.
  if (row.version <= own_self_version() || row.url.empty() || row.sha256.size() != 64) return;
  const auto& own = own_exe_path();
  if (!own) return;
  s.last_tried_version = row.version;
  // When no thread starts, the slot holds the reason, which the next frame shows.
  start_library_self_update(row, s.host, *own, app.agent, s.self_update_result);
  s.updating = true;
}

void take_self_update(LauncherApp& app, LibraryState& s) {
  auto outcome = s.self_update_result.take();
  if (!outcome) return;
  s.updating = false;
  // A success holding false means nothing was replaced, so nothing is reported.
  if (*outcome && !**outcome) return;  // nothing was replaced
  // A replacement that worked passes no error. A failure passes its message, which goes into the
  // status line.
  finish_launcher_update(app, *outcome ? std::nullopt : std::optional(outcome->error()), s.status_message);
}

// [SECTION] header: tabs, gear, links
std::vector<std::string> games_of(const std::vector<Product>& products) {
  // Each game appears once, in the order it first occurs in the list.
  std::vector<std::string> games;
  for (const auto& p : products)
    if (std::find(games.begin(), games.end(), p.game) == games.end()) games.push_back(p.game);
  return games;
}

void game_tabs(LauncherApp& app, LibraryState& s, const ScreenFrame& f) {
  const ImRect& r = f.r;
  const auto games = games_of(s.products);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  for (std::size_t i = 0; i < games.size(); ++i) {
    const std::string& game = games[i];
    // Tabs are 84 points wide and placed every 96 points, so tab 2 starts 216 points from the left
    // edge.
    const float x0 = r.Min.x + 24 + 96.0f * static_cast<float>(i);
    const float y0 = r.Min.y + 8;
    const ImRect rect(ImVec2(x0, y0), ImVec2(x0 + 84, y0 + 80));
    ImGui::PushID("tab");
    // IDs come from the tab's position under a "tab" scope, so the hover animation follows the
    // slot and not the game.
    const ImGuiID id = window->GetID(static_cast<int>(i));
    ImGui::PopID();
    bool hovered = false;
    const bool clicked = click_area(id, rect, &hovered);
    f.stop();
    const float h = animate_bool(id, hovered, 0.15f);
    const bool selected = game == s.selected_game;
    // A new game selects its first product in list order. Clicking the selected tab changes
    // nothing.
    if (clicked && !selected) {
      s.selected_game = game;
      s.selected_id.clear();
      for (const auto& p : s.products) {
        if (p.game == game) {
          s.selected_id = p.id;
          break;
        }
      }
    }
    // Unselected tabs fade from 140 to 217 as they are hovered.
    const Colour tint = selected ? IM_COL32_WHITE : fade_tint(0.55f, 0.3f, h);
    nine_slice(f.painter, app.textures.account, rect, 6, 12, tint);
    const float cx = x0 + 42;
    image(f.painter, app.textures.logo, ImVec2(cx - 24, y0 + 6), ImVec2(cx + 24, y0 + 54),
          selected ? IM_COL32_WHITE : IM_COL32(179, 179, 179, 179));
    const std::string label = config_text(app.config, {"library", "games", game}).value_or(game);
    draw_text(f.painter, ImVec2(cx, r.Min.y + 80), {1, 2}, label, 16, selected ? f.colours.gold : f.colours.text);
    if (selected) f.painter->AddRectFilled(ImVec2(x0 + 8, r.Min.y + 91), ImVec2(x0 + 76, r.Min.y + 95), f.colours.gold);
  }
}

float gear_left(const LauncherConfig& config, const ImRect& r) {
  // With borderless set, the gear sits 112 points further left.
  return config_flag(config, {"borderless"}) ? r.Max.x - 176 : r.Max.x - 64;
}

void gear(LauncherApp& app, LibraryState& s, const ScreenFrame& f) {
  const float x = gear_left(app.config, f.r);
  const ImRect rect(ImVec2(x, f.r.Min.y + 26), ImVec2(x + 44, f.r.Min.y + 70));
  const ImGuiID id = ImGui::GetCurrentWindow()->GetID("gear");
  bool hovered = false;
  // Each click toggles the popup, so a second click closes it.
  if (click_area(id, rect, &hovered)) s.settings_open = !s.settings_open;
  f.stop();
  const float h = animate_bool(id, hovered, 0.2f);
  image(f.painter, app.textures.gear, rect.Min, rect.Max, fade_tint(0.85f, 0.15f, h));
}

void open_support_page(const LauncherConfig& config) {
  const std::string address = config_text(config, {"library", "support_url"}).value_or(kDefaultSupportUrl);
  ProcessSpec spec;
  spec.program = "cmd";
  spec.search_path = true;
  // The empty argument is start's window title, so the address is not taken as the title.
  spec.args = {"/C", "start", "", address};
  spec.creation_flags = kCreateNoWindow;
  // A failure only goes to stderr, and the user sees nothing.
  if (auto started = spawn_detached(spec); !started) {
    const std::string line = fmt::format("[Library] {} not opened: {}\n", address, started.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void links(LauncherApp& app, LibraryState& s, const ScreenFrame& f) {
  const float mid = f.r.Min.y + 48;
  // Links are laid out right to left from 24 points left of the gear. "support" ends up rightmost
  // and "agreement" sits 28 points to its left.
  float right_end = gear_left(app.config, f.r) - 24;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  for (const char* key : {"support", "agreement"}) {
    const std::string word = library_word(app.config, key);
    const TextBlock measured = layout_text(word, fw::kProportional, 18, 0, 0);
    const ImVec2 at(right_end - measured.extent.x, mid - measured.extent.y / 2);
    const ImRect text_rect(at, ImVec2(at.x + measured.extent.x, at.y + measured.extent.y));
    ImRect area = text_rect;
    // The clickable area reaches 6 points past the text on every side.
    area.Expand(6.0f);
    bool hovered = false;
    const ImGuiID id = window->GetID(key);
    const bool clicked = click_area(id, area, &hovered);
    f.stop();
    const bool focused = focus_shown(id);
    draw_text(f.painter, at, {0, 0}, word, 18, hovered || focused ? f.colours.gold : f.colours.text);
    if (clicked) {
      if (std::string_view(key) == "support")
        open_support_page(app.config);
      else
        s.agreement_open = true;
    }
    right_end = at.x - 28;
  }
}

// [SECTION] news column
void news_column(LauncherApp& app, const ScreenFrame& f) {
  const std::vector<NewsCard> cards = app.news.copy();  // a broken lock gives no cards
  const ImRect& r = f.r;
  // The column is 32% of the screen width, at most 380 points.
  const float w = std::min(0.32f * r.GetWidth(), 380.0f);
  const float x = r.Min.x + 36;
  float y = r.Min.y + 120;
  const float lowest = r.Max.y - 144;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const TextBlock text = layout_text(cards[i].text, fw::kProportional, 14, f.colours.text, w - 44);
    const ImRect card(ImVec2(x, y), ImVec2(x + w, y + text.extent.y + 70));
    // Stops at the first card that would pass 144 points above the bottom. Later cards are not
    // drawn, even short ones.
    if (card.Max.y > lowest) break;
    ImGui::PushID("lnews");
    const ImGuiID id = window->GetID(static_cast<int>(i));
    ImGui::PopID();
    bool hovered = false;
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);  // it only answers the pointer
    if (ImGui::ItemAdd(card, id)) hovered = ImGui::ItemHoverable(card, id);
    ImGui::PopItemFlag();
    const float h = animate_bool(id, hovered, 0.2f);
    nine_slice(f.painter, app.textures.card, card, 12, 24, fade_tint(0.92f, 0.08f, h));
    ImGui::PushID(static_cast<int>(i));
    draw_fitted_text(f.painter, ImVec2(x + 22, y + 18), {0, 0}, cards[i].title, 20, f.colours.gold, w - 44, 1);
    ImGui::PopID();
    f.painter->PushClipRect(ImVec2(card.Min.x + 18, card.Min.y + 18), ImVec2(card.Max.x - 18, card.Max.y - 18), true);
    text.draw(f.painter, ImVec2(x + 22, y + 44));
    f.painter->PopClipRect();
    y = card.Max.y + 10;
  }
}

// [SECTION] product panel, version choice, code row
void product_panel(LauncherApp& app, const ScreenFrame& f, const LibrarySelection& sel) {
  // The caller must pass a selection with a non-null product.
  const Product& p = *sel.product;
  const float x0 = f.r.Max.x - 420;
  const float y0 = f.r.Min.y + 120;
  const std::string details = details_line(p, sel.installed);
  const TextBlock details_block = layout_wrapped(details, fw::kProportional, 15, f.colours.text_dim);
  const float one_line = layout_text("Ag", fw::kProportional, 15, 0, 0).extent.y;
  // Any extra height from wrapped details pushes the notes and the panel's bottom down by that
  // amount.
  const float extra = details_block.extent.y - one_line;
  const TextBlock notes = layout_text(p.notes, fw::kProportional, 15, f.colours.text, 340);
  const float height = notes.extent.y + 116 + extra;
  nine_slice(f.painter, app.textures.panel, ImRect(ImVec2(x0, y0), ImVec2(x0 + 384, y0 + height)), 20, 40,
             IM_COL32_WHITE);
  // A long name is shortened inside the panel; the whole of it shows in a tooltip.
  draw_fitted_text(f.painter, ImVec2(x0 + 24, y0 + 22), {0, 0}, p.name, 24, f.colours.gold, 384 - 48, 1);
  // A translucent black copy drawn 1.5 points lower and to the right acts as the text's shadow.
  layout_wrapped(details, fw::kProportional, 15, IM_COL32(0, 0, 0, 170)).draw(f.painter, ImVec2(x0 + 25.5f, y0 + 55.5f));
  details_block.draw(f.painter, ImVec2(x0 + 24, y0 + 54));
  notes.draw(f.painter, ImVec2(x0 + 24, y0 + 82 + extra));
}

constexpr ImGuiWindowFlags kAreaFlags = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings;

void version_choice(LauncherApp& app, LibraryState& s, const ScreenFrame& f, const Product* product) {
  const std::string before = s.selected_id;
  LibraryWidgetStyle style(f.colours);
  ImGui::SetCursorScreenPos(ImVec2(f.r.Min.x + 36, f.r.Max.y - 126));
  if (ImGui::BeginChild("##library_version", ImVec2(300, 62), false, kAreaFlags)) {
    library_label(library_word(app.config, "version"), 15, f.colours.text_dim);
    LibraryFont font(18);
    ImGui::SetNextItemWidth(300);
    const std::string title = product ? product_title(*product) : std::string();
    // The closed list shows what fits beside its arrow, ending in "…" when cut.
    const ImGuiStyle& style = ImGui::GetStyle();
    // The space left for text is 300 minus the arrow square, the frame padding on both sides, and
    // 2.
    const float room = 300 - ImGui::GetFrameHeight() - 2 * style.FramePadding.x - 2;
    const FittedLines fitted = fit_lines(title, 18, room, 1, false);
    const std::string closed = fitted.lines.front();
    ImGui::PushStyleColor(ImGuiCol_Text, f.colours.gold);
    const bool open = ImGui::BeginCombo("##version_choice", fw::display_order(closed).c_str());
    f.stop();
    ImGui::PopStyleColor();
    // The whole title shows in a tooltip only when it was cut and the list is closed.
    if (fitted.cut && !open && ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(ImGui::GetFontSize() * 34.0f);
      ImGui::TextUnformatted(title.c_str());
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
    if (open) {
      version_menu(s.products, s.selected_game, s.selected_id);
      ImGui::EndCombo();
    }
  }
  ImGui::EndChild();
  // Choosing another product clears the old status message.
  if (s.selected_id != before) s.status_message.clear();
}

}  // namespace

// Lists only the products of the selected game. Row IDs use the list index, so equal titles stay
// apart.
void version_menu(const std::vector<Product>& products, const std::string& selected_game, std::string& selected_id) {
  LibraryFont font(18);
  for (std::size_t i = 0; i < products.size(); ++i) {
    const Product& p = products[i];
    if (p.game != selected_game) continue;
    ImGui::PushID(static_cast<int>(i));
    // A row as wide as the closed list: a long title ends in "…".
    const std::string text = fw::display_order(fit_lines(product_title(p), 18, 300 - 2 * ImGui::GetStyle().WindowPadding.x - 2, 1, false).lines.front());
    fw::note_missing_glyphs(text);
    // Choosing the row that is already selected leaves selected_id unchanged.
    if (ImGui::Selectable(text.c_str(), p.id == selected_id) && p.id != selected_id) selected_id = p.id;
    ImGui::PopID();
  }
}

void code_row(const LauncherConfig& config, Colour dim, std::string& access_code) {
  {
    LibraryFont font(15);
    // The label's font guard ends at the closing brace, so the input field that follows draws in
    // the surrounding font.
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, dim);
    const std::string word = library_word(config, "code");
    ImGui::TextUnformatted(word.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::SameLine();
  // A width of -FLT_MIN stretches the field to the row's right edge.
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::InputText("##access_code", &access_code);
  fw::note_missing_glyphs(access_code);
}

// [SECTION] the frame
void LauncherApp::library_screen(const ScreenFrame& f) {
  if (!library) return;
  // The state is moved out for the frame and put back at its end. While the frame runs, `library`
  // is empty, so helpers get the state through `s`.
  LibraryState s = std::move(*library);
  library.reset();

  const bool jobs_running = sweep_jobs(s);
  // A new product list is taken only when no job runs, so the list stays fixed while a job is
  // running.
  if (!jobs_running) s.take_list_result(config);
  reask(*this, s, f, jobs_running);
  start_self_update(*this, s, jobs_running);
  take_self_update(*this, s);

  const ImRect& r = f.r;
  gradient_band(f.painter, ImRect(r.Min, ImVec2(r.Max.x, r.Min.y + 96)), IM_COL32(0, 0, 0, 220),
                IM_COL32(0, 0, 0, 90), false);
  game_tabs(*this, s, f);
  gear(*this, s, f);
  links(*this, s, f);
  news_column(*this, f);

  LibrarySelection sel;
  for (const auto& p : s.products) {
    if (p.id == s.selected_id) {
      sel.product = &p;
      break;
    }
  }
  if (sel.product) {
    sel.folder = s.root / "products" / utf8_path(sel.product->id);
    auto& read = s.installed_read;
    std::optional<std::pair<std::uint64_t, std::filesystem::file_time_type>> record;
    if (auto facts = file_facts(sel.folder / ".product.json")) record.emplace(facts->size, facts->stamp);
    // The installed version is read again when the cache is invalid, the folder changed, or the
    // size or time stamp of .product.json changed, including the file appearing or disappearing.
    if (!read.valid || read.folder != sel.folder || read.record != record)
      read = {sel.folder, record, installed_version(sel.folder), true};
    sel.installed = read.version;
    product_panel(*this, f, sel);
  }
  version_choice(*this, s, f, sel.product);
  // The code row shows only for a product that needs a code and is not installed.
  if (sel.product && sel.product->needs_code == 1 && !sel.installed) {
    LibraryWidgetStyle style(f.colours);
    ImGui::SetCursorScreenPos(ImVec2(r.Min.x + 36, r.Max.y - 60));
    if (ImGui::BeginChild("##library_code", ImVec2(300, 28), false, kAreaFlags)) {
      code_row(config, f.colours.text_dim, s.access_code);
      f.stop();
    }
    ImGui::EndChild();
  }
  // The action area draws before the overlays and sets sel.job_running, which the settings popup
  // reads.
  library_actions(*this, s, f, sel);
  library_popups(*this, s, f, sel);

  // The state goes back even when an overlay or action changed it during the frame.
  library = std::move(s);
}

}  // namespace q472
