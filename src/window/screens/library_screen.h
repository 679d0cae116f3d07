#pragma once
// The library screen's parts: the frame logic (library_screen.cpp), the action area
// (library_actions.cpp) and the two overlays (library_popups.cpp), and the pure rules
// they share. Window thread only; the pure rules may run anywhere.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/progress.h"
#include "library/library_state.h"
#include "products/product_list.h"
#include "window/framework/kit.h"
#include "window/app/screen_frame.h"

struct LauncherApp;

// [SECTION] pure rules
// "Version {}", the size text and "installed {}", each only when it applies, joined by " · ".
std::string size_text(std::uint64_t bytes);
std::string details_line(const Product& product, const std::optional<std::string>& installed);
// "{name} {version}", or the name alone when the version is "".
std::string product_title(const Product& product);
// A re-ask period from library.<key>: any JSON number, else the default.
double library_period(const LauncherConfig& config, std::string_view key, double fallback);
// The launcher's own number from a configuration text: its integer self_version, else 1.
std::int64_t self_version_of(std::string_view config_text);
// The access code without surrounding white space, as it is sent.
std::string trimmed_code(std::string_view code);

// The selected product's job as the frame sees it: a copy of its Progress taken under
// its lock (empty when the lock is broken), and its running flag.
struct JobSnapshot {
  bool present = false;
  bool running = false;
  Progress progress;
};
JobSnapshot job_snapshot(const LibraryState& state, const Product* product);

// What the action area shows and offers.
struct ActionDecision {
  std::string status;
  std::string label;
  bool enabled = false;
  bool running = false;  // the selected product's job counts as running
};
ActionDecision decide_action(const LibraryState& state, const LauncherConfig& config, const Product* product,
                             const std::optional<std::string>& installed, const JobSnapshot& job);
// "Installed {} · Latest {}".
std::string version_line(const Product& product, const std::optional<std::string>& installed);
// The progress fill's width for a bar: always even, never wider than the bar's inside.
float progress_fill_width(float bar_width, std::uint64_t done, std::uint64_t total);
// "{:.0} / {:.0} MB".
std::string megabytes_text(std::uint64_t done, std::uint64_t total);
// Splits an agreement line into its bullet mark and its text.
struct AgreementLine {
  bool bullet = false;
  std::string text;
};
AgreementLine agreement_line_of(std::string_view line);

// [SECTION] what one frame found, shared by the action area and the overlays
struct LibrarySelection {
  const Product* product = nullptr;  // null: no product selected
  std::filesystem::path folder;      // root/products/<id>
  std::optional<std::string> installed;
  bool job_running = false;  // set by the action area
};

// [SECTION] the parts of a frame
void library_actions(LauncherApp& app, LibraryState& state, const ScreenFrame& f, LibrarySelection& sel);
void library_popups(LauncherApp& app, LibraryState& state, const ScreenFrame& f, const LibrarySelection& sel);

// The version choice's popup rows.
void version_menu(const std::vector<Product>& products, const std::string& selected_game, std::string& selected_id);
// The access-code row: its label and one-line field.
void code_row(const LauncherConfig& config, Colour dim, std::string& access_code);
// The agreement's sections inside the dialog's scroll area, and one of its lines.
void agreement_body(const std::vector<AgreementSection>& sections, Colour gold, Colour text);
void agreement_line(bool bullet, std::string_view text, Colour text_colour);

// A label in the proportional family at a size and colour, wrapping at the area's edge.
void library_label(std::string_view text, float size, Colour colour);
// Gives the framework's widgets (fields, combo box, buttons, popup rows) the
// screen's dark frames with a gold edge until it goes.
class LibraryWidgetStyle {
  WidgetStyle style_;

 public:
  explicit LibraryWidgetStyle(const ThemeColours& colours);
  ~LibraryWidgetStyle();
  LibraryWidgetStyle(const LibraryWidgetStyle&) = delete;
  LibraryWidgetStyle& operator=(const LibraryWidgetStyle&) = delete;
};

// Makes widgets draw in the proportional family at `size` points until it goes.
class LibraryFont {
 public:
  explicit LibraryFont(float size);
  ~LibraryFont();
  LibraryFont(const LibraryFont&) = delete;
  LibraryFont& operator=(const LibraryFont&) = delete;

 private:
  float previous_scale_ = 1.0f;
  bool pushed_ = false;
};
