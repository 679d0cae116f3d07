#pragma once
// LauncherApp: the window's application state. Built once by create_app when the
// window opens and owned by the framework; every member function runs on the window
// thread. Workers never see it: they write into the shared slots it hands them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/check_result.h"
#include "core/progress.h"
#include "core/slot.h"
#include "crash/report.h"
#include "records/news.h"
#include "records/records.h"
#include "window/background_loop.h"
#include "window/framework.h"
#include "window/kit.h"
#include "window/textures.h"

enum class Screen : std::uint8_t { Setup = 0, Main = 1, Uninstall = 2, Crash = 3, Library = 4 };

struct LauncherApp : fw::App {
  Textures textures;
  BackgroundLoop background_loop;
  std::optional<Manifest> installed;
  std::filesystem::path folder;
  std::string name;
  std::string token;
  std::string offline_proof;
  std::string folder_text;
  std::string status;
  std::string crash_note;
  std::string updated_to;
  std::optional<CrashReport> crash_report;
  LauncherConfig config;
  Json pixel_art;
  Slot<CheckResult> check_result;
  SharedProgress progress;
  Flag stop = make_flag(false);
  Slot<std::vector<NewsCard>> news;
  Flag logged_out = make_flag(false);
  Slot<std::optional<std::string>> new_launcher_version;
  double start_time = 0.0;
  std::uint32_t crash_sends = 0;
  bool sync_busy = false;
  bool settings_open = false;
  bool launcher_updating = false;
  Screen screen = Screen::Setup;

  // Builds the state from the built-in documents, the command line and the folder.
  static std::unique_ptr<LauncherApp> create(fw::Context& ctx);

  // One frame: the snapshots, the colours, the central panel and the repaint delay.
  void update(fw::Context& ctx) override;

  // Whether the next paint should come soon (16 ms) rather than after 250 ms.
  bool wants_fast_repaint(double now) const;

  // The screens, called by central_panel with the frame's region, rect and painter.
  void setup_screen(UiRegion& ui, ImRect r, ImDrawList* painter, Colour gold, Colour text, Colour text_dim,
                    Colour red);
  void main_screen(UiRegion& ui, ImRect r, ImDrawList* painter, const CheckResult& check, const Progress& progress,
                   Colour gold, Colour text, Colour text_dim, Colour red);
  void uninstall_screen(UiRegion& ui, ImRect r, ImDrawList* painter, Colour gold, Colour text, Colour text_dim,
                        Colour red);
  void crash_dialog(UiRegion& ui, ImRect r, ImDrawList* painter, Colour gold, Colour text, Colour text_dim,
                    Colour red);
  void library_screen(UiRegion& ui, ImRect r, ImDrawList* painter, double now, Colour gold, Colour text,
                      Colour text_dim, Colour red);
};

// The framework's creator: fonts, textures and the app's state, before the first frame.
std::unique_ptr<fw::App> create_app(fw::Context& ctx);

// The fonts of the window: the built-in ones registered and arranged into families.
fw::FontDefinitions launcher_font_definitions();

// The screen a `--mode=` word names, if any.
std::optional<Screen> screen_for_mode(std::string_view word);
