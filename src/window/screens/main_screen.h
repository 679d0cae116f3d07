#pragma once
// The main screen's rules that do not need a frame: its geometry, the status and the
// button a state gives, and the progress bar's fill. Any thread (pure functions); the
// screen itself is LauncherApp::main_screen, window thread only.
#include <cstdint>
#include <optional>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/progress.h"
#include "sync/check_result.h"

namespace q472 {

// The panel's fixed places, in points, for a panel rect r.
struct MainGeometry {
  float column_width;  // C
  float x0, x1;        // the news column's left and right
  ImRect play;         // PLAY's rect
  float m;             // PLAY's middle minus 2
  ImRect bar;          // the progress bar's track
  float card_floor;    // H: the least height of a news card
  static MainGeometry of(const ImRect& r);
};

// Where the gear sits: beside the window buttons when the window draws its own.
ImRect gear_rect(const ImRect& r, bool borderless);

// The status text, the button's label (RETRY or PLAY) and whether it may be pressed.
struct MainStatus {
  std::string text;
  bool retry = false;
  bool recheck = false;  // RETRY asks for the list again: the check failed, nothing to play
  bool enabled = false;
};
// `unfinished`: the folder's last update did not finish, so its build is not playable.
MainStatus main_status(const CheckResult& check, const Progress& progress, bool sync_busy, bool installed,
                       bool unfinished = false);

// What "Check and repair files" found: every one of the list's `listed` files in place,
// or how many of them it fetched again.
std::string repair_text(std::uint64_t listed, std::uint64_t fetched);

// The bar's ratio: bytes when there is a byte total, else files, at most 1; none when
// there is nothing to show.
std::optional<double> progress_ratio(const Progress& progress);
// The fill's width for a track of `bar_width` points: always an even number of points.
float progress_fill_width(float bar_width, double ratio);

// "431 / 1020 MB": the decimal megabytes done and in all, without decimals.
std::string megabytes_text(const Progress& progress);

// The news card tint's alpha for a hover value a (0 to 1): 235 at rest, 255 hovered.
int news_card_alpha(float a);
// The gear's alpha: 217 at rest, 255 hovered.
int gear_alpha(float a);

}  // namespace q472
