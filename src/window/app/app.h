#pragma once
// LauncherApp: the window's application state. Built once by create_app when the
// window opens and owned by the framework; every member function runs on the window
// thread. Workers never see it: they write into the shared slots it hands them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "config/config.h"
#include "core/progress.h"
#include "core/slot.h"
#include "crash/report.h"
#include "crash/upload.h"
#include "library/library_state.h"
#include "platform/spawn.h"
#include "records/news.h"
#include "window/framework/fallback_font.h"
#include "records/records.h"
#include "net/http.h"
#include "sync/check_result.h"
#include "sync/self_update.h"
#include "sync/startup_check.h"
#include "window/framework/background_loop.h"
#include "window/framework/framework.h"
#include "window/framework/kit.h"
#include "window/app/screen_frame.h"
#include "window/framework/textures.h"

namespace q472 {

enum class Screen : std::uint8_t { Setup = 0, Main = 1, Uninstall = 2, Crash = 3, Library = 4 };

// What the construction reads from outside the app: the built-in documents, the command
// line, where the running launcher sits and the pending crash report. current() gathers
// the process's own (and takes the pending report); tests build their own.
struct AppInputs {
  std::string_view config_text;
  std::string_view pixel_art_text;
  std::string_view game_ui_text;
  std::string_view products_text;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> launcher_dir;  // the installed launcher folder, if it runs from one
  std::optional<std::filesystem::path> exe;           // the executable's own path, if known
  std::optional<CrashReport> pending_crash;
  // The built-in images decoded ahead, if any: the textures join when they are done.
  std::shared_ptr<PreparedImages> images;
  static AppInputs current();
};

// The first screen and the install folder, from the command line, the configuration,
// the installed launcher folder (if any) and whether a crash report is pending.
struct ScreenChoice {
  Screen screen = Screen::Setup;
  std::filesystem::path folder;
};
ScreenChoice choose_screen(const std::vector<std::string>& args, const LauncherConfig& config,
                           const std::optional<std::filesystem::path>& launcher_dir, bool pending_crash);

// The report the crash dialog shows when it is asked for without a pending one.
CrashReport test_crash_report();

// The file host's base address: `host_url` without its trailing "/".
std::string host_base_url(const LauncherConfig& config);

// Starts a program without waiting for it.
using ProcessStarter = std::function<tl::expected<void, std::string>(const ProcessSpec&)>;

struct LauncherApp : fw::App {
  // `starter` starts the programs that the screens leave running (the installed copy,
  // the delayed removal).
  explicit LauncherApp(ProcessStarter starter = spawn_detached);

  Textures textures;
  // The built-in images decoded ahead, until a frame after the first takes them;
  // `textures` is empty until then.
  std::shared_ptr<PreparedImages> pending_images;
  // Frames built so far: the first one is shown without the images.
  std::uint64_t frames_built = 0;
  BackgroundLoop background_loop;
  std::optional<Manifest> installed;
  // The folder's last update did not finish (its "update under way" marker is there).
  bool update_unfinished = false;
  std::filesystem::path folder;
  std::string name;
  std::string token;
  std::string offline_proof;
  std::string folder_text;
  std::string status;
  // The folder that `status` names, when it names one: it gives way first when the
  // status is too long for its room.
  std::string status_folder;
  std::string crash_note;
  std::string updated_to;
  std::optional<CrashReport> crash_report;
  std::optional<LibraryState> library;
  LauncherConfig config;
  Json pixel_art;
  HttpAgent agent;
  // Shared with the workers; a broken slot reads as its empty value (Pending, an
  // empty record, absent) and takes no writes.
  Slot<CheckResult> check_result;
  SharedProgress progress;
  Flag stop = make_flag(false);
  NewsSlot news;
  Flag logged_out = make_flag(false);
  CrashSendSlot crash_send;
  NewLauncherSlot new_launcher_version;
  LauncherUpdateSlot launcher_update_result;
  double start_time = 0.0;
  std::uint32_t crash_sends = 0;
  bool sync_busy = false;
  bool settings_open = false;
  bool launcher_updating = false;
  // A recheck asked for: its Ready starts a sync even after an earlier one.
  bool sync_after_check = false;
  // Where the main screen's bar stood in the last frame of a sync: a failed sync keeps it.
  std::optional<double> bar_stopped_at;
  // "Check and repair files" ran: the main screen says what it found until the next action.
  bool repair_report = false;
  Screen screen = Screen::Setup;

  // ---- setup and uninstall screens ----
  // The folder picker runs on a worker while its dialog is open and posts its outcome
  // here (done, and the picked folder or none when cancelled); the setup screen takes
  // it. `folder_picking` holds from the click until then and keeps the folder row and
  // INSTALL still, as a dialog that owns the window would.
  struct FolderPickOutcome {
    bool done = false;
    std::optional<std::filesystem::path> folder;
  };
  Slot<FolderPickOutcome> folder_pick;
  bool folder_picking = false;
  // A screen that ends the window sets this; update sends the close command.
  bool close_window = false;
  // Starts a program without waiting for it, through the app's starter.
  tl::expected<void, std::string> start_detached(const ProcessSpec& spec) const;
  // Setup: open the picker on a worker; install into the trimmed folder text.
  void start_folder_pick();
  void install_here();
  // Uninstall: back to the main screen; remove the install.
  void keep_installed();
  void remove_installed();

  // The main screen's own memory: the laid-out news bodies, kept while the cards, the
  // column and the fonts stay the same, so that an idle frame lays nothing out again;
  // and the launcher's version text, which cannot change while the process runs.
  struct MainNewsLayout {
    std::vector<NewsCard> cards;  // the first three cards of the shared list
    ImRect rect;                  // the panel rect the layout was made for
    Colour colour = 0;
    std::weak_ptr<const void> fonts;  // the bake the bodies were laid out with
    float body_size = 0;
    std::vector<TextBlock> bodies;
    bool valid = false;
  } main_news;

  // The keyboard's order of the current screen's controls, gathered anew each frame.
  FocusOrder focus_order;
  // Last frame ended with a framework list open or a text field taking keys: Escape
  // closes that first (the framework does so before the frame sees the key).
  bool escape_is_widgets = false;
  // System fonts for letters the built-in fonts lack, found when a text needs them.
  fw::FallbackFonts fallback_fonts;

  // Builds the state from the built-in documents, the command line and the folder,
  // and starts the first workers. Never fails.
  static std::unique_ptr<LauncherApp> create(fw::Context& ctx, std::shared_ptr<PreparedImages> images = nullptr);
  static std::unique_ptr<LauncherApp> create_with(fw::Context& ctx, AppInputs inputs);

  // One frame: the snapshots, the colours, the central panel and the repaint delay.
  void update(fw::Context& ctx) override;

  // Whether the fonts and the textures are in place: until then a frame shows only
  // the fade-in's opaque start.
  bool assets_in_place() const;
  // When the next frame should run: after 16 ms while something moves (a sync, a
  // library job, the first second, assets still to come), at the loop's next frame
  // time while only the loop moves, else after 250 ms.
  double repaint_delay(double now) const;

  // Start the start-up check or the sync on a detached thread and return at once.
  void start_check();
  void start_sync();
  // The check again after it failed: "Asking…" until it posts, then the sync as at
  // the window's start.
  void recheck();

  // The screens, called by central_panel with the frame (region, rect, painter, colours
  // and input time). Each lives in a file of its own.
  void setup_screen(const ScreenFrame& f);
  void main_screen(const ScreenFrame& f, const CheckResult& check, const Progress& progress);
  void uninstall_screen(const ScreenFrame& f);
  void crash_dialog(const ScreenFrame& f);
  void library_screen(const ScreenFrame& f);

 private:
  void apply_demo(const std::vector<std::string>& args);

  ProcessStarter starter_;
};

// The end of a launcher update, on either screen: its failure, or a restart of this
// launcher's executable (with the process's own arguments, in the current folder, not
// waited for) that does not start, goes to `status` as "The launcher's update: {}"; a started restart closes
// the window.
void finish_launcher_update(LauncherApp& app, const std::optional<std::string>& failure, std::string& status);

// The framework's creator: fonts, textures and the app's state, before the first frame.
// `images` holds the built-in images when they are decoded ahead: the first frames do
// not wait for them, and the very first never uploads them.
std::unique_ptr<fw::App> create_app(fw::Context& ctx, std::shared_ptr<PreparedImages> images = nullptr);

// The fonts of the window: the built-in ones registered and arranged into families.
fw::FontDefinitions launcher_font_definitions();

// The screen a `--mode=` word names, if any.
std::optional<Screen> screen_for_mode(std::string_view word);

}  // namespace q472
