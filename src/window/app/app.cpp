// LauncherApp: construction and screen choice, and the two methods that start the
// main screen's workers. The per-frame update lives in update.cpp.
//
// [SECTION] screen choice and fixed reports
// [SECTION] construction
// [SECTION] starting the check and the sync
#include "window/app/app.h"
#include "core/files.h"

#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "core/embedded.h"
#include "core/text.h"
#include "core/worker.h"
#include "platform/os.h"
#include "platform/plain_file.h"
#include "records/account.h"
#include "sync/installed_record.h"
#include "sync/sync.h"

namespace q472 {

namespace {
Json parse_or_null(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  return j.is_discarded() ? Json() : j;
}

// The launcher_updated marker beside the running launcher: its text, trimmed, and the
// file gone; none (and the file left alone) when it cannot be read as text.
std::optional<std::string> take_update_marker(const std::filesystem::path& launcher_dir) {
  const auto marker = data_dir(launcher_dir) / "launcher_updated";
  const auto read = read_plain_file(marker, kMarkerFileLimit);
  if (!read || !is_valid_utf8(*read)) return std::nullopt;
  const std::string& text = *read;
  std::error_code ec;
  std::filesystem::remove(marker, ec);
  return trim_whitespace(text);
}

bool any_arg_begins(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& a : args)
    if (std::string_view(a).starts_with(prefix)) return true;
  return false;
}
}  // namespace

// [SECTION] screen choice and fixed reports
std::optional<Screen> screen_for_mode(std::string_view word) {
  if (word == "setup") return Screen::Setup;
  if (word == "main") return Screen::Main;
  if (word == "uninstall") return Screen::Uninstall;
  if (word == "crash") return Screen::Crash;
  if (word == "library") return Screen::Library;
  return std::nullopt;
}

ScreenChoice choose_screen(const std::vector<std::string>& args, const LauncherConfig& config,
                           const std::optional<std::filesystem::path>& launcher_dir, bool pending_crash) {
  ScreenChoice c;
  const bool uninstall = has_arg(args, "--uninstall");
  if (launcher_dir) {
    c.folder = *launcher_dir;
    c.screen = uninstall ? Screen::Uninstall : Screen::Main;
  } else {
    c.folder = default_install_dir(install_name(config));
    c.screen = Screen::Setup;
  }
  if (auto dir = arg_value(args, "--dir=")) c.folder = utf8_path(*dir);
  if (auto mode = arg_value(args, "--mode=")) {
    if (auto s = screen_for_mode(*mode)) c.screen = *s;
  } else if (c.screen != Screen::Uninstall &&
             (config_flag(config, {"library", "on"}) || has_arg(args, "--library"))) {
    c.screen = Screen::Library;
  }
  if (pending_crash) c.screen = Screen::Crash;
  return c;
}

CrashReport test_crash_report() {
  CrashReport test;
  test.kind = "panic";
  test.panic = "thread 'main' failed at src/main:12: --crash-test";
  test.version = "0.4.1";
  test.build = "41";
  test.exit_code = 101;
  return test;
}

std::string host_base_url(const LauncherConfig& config) {
  return trim_trailing_slashes(config_text(config, {"host_url"}).value_or(""));
}

fw::FontDefinitions launcher_font_definitions() {
  fw::FontDefinitions defs = fw::default_font_definitions();
  const auto names = fw::register_fonts(defs, fw::builtin_fonts());
  fw::arrange_families(defs, names);
  return defs;
}

// [SECTION] construction
AppInputs AppInputs::current() {
  AppInputs in;
  in.config_text = embedded_text("launcher.json");
  in.pixel_art_text = embedded_text("pixel_art.json");
  in.game_ui_text = embedded_text("game_ui.json");
  in.products_text = embedded_text("products.json");
  in.args = process_args();
  in.launcher_dir = installed_launcher_dir();
  in.exe = own_exe_path();
  in.pending_crash = take_pending_crash();
  return in;
}

LauncherApp::LauncherApp(ProcessStarter starter) : starter_(std::move(starter)) {}

tl::expected<void, std::string> LauncherApp::start_detached(const ProcessSpec& spec) const {
  return starter_(spec);
}

std::unique_ptr<LauncherApp> LauncherApp::create(fw::Context& ctx, std::shared_ptr<PreparedImages> images) {
  AppInputs in = AppInputs::current();
  in.images = std::move(images);
  return create_with(ctx, std::move(in));
}

std::unique_ptr<LauncherApp> LauncherApp::create_with(fw::Context& ctx, AppInputs in) {
  auto app = std::make_unique<LauncherApp>();
  app->config = parse_or_null(in.config_text);
  app->pixel_art = parse_or_null(in.pixel_art_text);
  ctx.set_fonts(launcher_font_definitions());
  // Images decoded ahead join at a later frame, even when already done: uploading
  // them would hold back the window's first frame, which shows none of them.
  if (in.images)
    app->pending_images = std::move(in.images);
  else
    app->textures = load_textures(ctx);

  const ScreenChoice choice = choose_screen(in.args, app->config, in.launcher_dir, in.pending_crash.has_value());
  app->folder = choice.folder;
  app->screen = choice.screen;
  if (in.pending_crash)
    app->crash_report = std::move(in.pending_crash);
  else if (app->screen == Screen::Crash)
    app->crash_report = test_crash_report();

  app->agent = HttpAgent(download_settings(app->config).parallel, http_stall_limit(app->config), http_document_limit(app->config));
  const Account account = read_account(app->folder);
  app->name = account.name;
  app->token = account.token;
  app->offline_proof = account.offline_proof;
  app->folder_text = path_text(app->folder);
  app->installed = read_installed(app->folder);
  app->update_unfinished = q472::update_unfinished(app->folder);

  // The slots start as the members' initial values; only the news has content.
  app->news.replace(news_cards(app->config));

  // The marker lies beside the running launcher, never under a --dir= folder.
  if (app->screen == Screen::Main && in.launcher_dir) {
    if (auto version = take_update_marker(*in.launcher_dir)) app->updated_to = std::move(*version);
  }

  switch (app->screen) {
    case Screen::Crash: break;
    case Screen::Library: {
      app->library = LibraryState::from_config(app->config, in.game_ui_text);
      open_library(*app->library, app->agent, in.products_text);
      // Without a thread the old executable stays until a later start deletes it.
      if (in.exe) start_worker([](const std::string&) {}, remove_old_exe, *in.exe);
      break;
    }
    case Screen::Setup:
    case Screen::Main:
    case Screen::Uninstall:
      if (any_arg_begins(in.args, "--demo"))
        app->apply_demo(in.args);
      else if (app->screen == Screen::Main)
        app->start_check();
      break;
  }

  app->background_loop = setup_background_loop(app->folder, app->config);
  return app;
}

void LauncherApp::apply_demo(const std::vector<std::string>& args) {
  Manifest offered;
  offered.name = "0.4.1";
  offered.build = 41;
  check_result.replace(CheckReady{offered});
  Manifest old;
  old.name = "0.4.0";
  old.build = 40;
  installed = old;
  Progress running;
  running.message = "Downloading 214 file(s) · 12.4 MB/s";
  running.files_done = 92;
  running.files_total = 214;
  running.bytes_done = 431'000'000;
  running.bytes_total = 1'020'000'000;
  progress.replace(running);
  sync_busy = true;
  name = "Aerin";
  token = "demo";

  if (has_arg(args, "--demo=update")) new_launcher_version.replace(std::string("0.2.0"));

  const bool updated = has_arg(args, "--demo=updated");
  if (updated || has_arg(args, "--demo=ready")) {
    if (updated) updated_to = "0.2.0";
    installed = offered;
    Progress ready;
    ready.message = "Ready";
    ready.files_done = 214;
    ready.files_total = 214;
    ready.bytes_done = 1;
    ready.bytes_total = 1;
    ready.done = true;
    progress.replace(ready);
    sync_busy = false;
  }
}

std::unique_ptr<fw::App> create_app(fw::Context& ctx, std::shared_ptr<PreparedImages> images) {
  return LauncherApp::create(ctx, std::move(images));
}

static tl::expected<void, std::string> restart_launcher() {
  const auto& exe = own_exe_path();
  if (!exe) return tl::unexpected(std::string("the launcher's own path"));
  ProcessSpec spec;
  spec.program = *exe;
  const auto& args = process_args();
  if (!args.empty()) spec.args.assign(args.begin() + 1, args.end());
  std::error_code ec;
  spec.cwd = std::filesystem::current_path(ec);
  return spawn_detached(spec);
}

void finish_launcher_update(LauncherApp& app, const std::optional<std::string>& failure, std::string& status) {
  if (failure) {
    status = fmt::format("The launcher's update: {}", *failure);
    return;
  }
  if (auto started = restart_launcher(); !started) {
    status = fmt::format("The launcher's update: {}", started.error());
    return;
  }
  app.close_window = true;
}

// [SECTION] starting the check and the sync
void LauncherApp::start_check() {
  const std::string h = host_base_url(config);
  std::string manifest_url = fmt::format("{}/manifest-{}.signed", h, "windows");
  std::string news_url = fmt::format("{}/news.json", h);
  Slot<CheckResult> result = check_result;
  start_worker([result](const std::string& why) mutable {
    result.replace(CheckFailed{fmt::format("the check could not start ({})", why)});
  }, startup_checks_thread, agent, std::move(manifest_url), token, std::move(news_url), logged_out,
               new_launcher_version, check_result, news, LauncherSelf::current(),
               installed ? std::optional<std::int64_t>(installed->build) : std::nullopt);
}

void LauncherApp::recheck() {
  // Nothing starts twice: the button is disabled while the answer is Pending.
  check_result.replace(CheckPending{});
  sync_after_check = true;
  start_check();
}

void LauncherApp::start_sync() {
  std::optional<Manifest> manifest;
  check_result.update([&](CheckResult& value) {
    if (auto* ready = std::get_if<CheckReady>(&value)) manifest = ready->manifest;
  });
  if (!manifest) return;
  sync_busy = true;
  stop->store(false);
  // Until the new sync writes its first record, the previous one still shows its end;
  // without this the very next frame would take that for the new sync's end.
  update_progress(progress, [](Progress& p) {
    p.done = false;
    p.error.reset();
  });
  const std::string blob_base = fmt::format("{}/blobs", host_base_url(config));
  try {
    // The main screen's blob requests never carry the account's token.
    sync_thread(agent, folder, std::move(*manifest), blob_base, std::string(), download_settings(config), progress,
                stop);
  } catch (const std::system_error& e) {
    update_progress(progress, [&](Progress& p) { p.error = fmt::format("Download failed ({}). Try again.", e.what()); });
  }
}

}  // namespace q472
