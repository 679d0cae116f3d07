// LauncherApp: construction and screen choice, the per-frame update, and the two
// methods that start the main screen's workers.
//
// [SECTION] screen choice and fixed reports
// [SECTION] construction
// [SECTION] per-frame update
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
#include "sync/sync.h"
#include "window/app/central_panel.h"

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
  // Images still decoding join at a later frame: the window shows before them.
  if (in.images && !in.images->done())
    app->pending_images = std::move(in.images);
  else
    app->textures = load_textures(ctx, in.images.get());

  const ScreenChoice choice = choose_screen(in.args, app->config, in.launcher_dir, in.pending_crash.has_value());
  app->folder = choice.folder;
  app->screen = choice.screen;
  if (in.pending_crash)
    app->crash_report = std::move(in.pending_crash);
  else if (app->screen == Screen::Crash)
    app->crash_report = test_crash_report();

  app->agent = HttpAgent(download_settings(app->config).parallel, http_stall_limit(app->config));
  const Account account = read_account(app->folder);
  app->name = account.name;
  app->token = account.token;
  app->offline_proof = account.offline_proof;
  app->folder_text = path_text(app->folder);
  app->installed = read_installed(app->folder);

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

// [SECTION] per-frame update
bool LauncherApp::assets_in_place() const { return !pending_images && fw::current_fonts(); }

double LauncherApp::repaint_delay(double now) const {
  constexpr double kFast = 0.016, kSlow = 0.25;
  if (!assets_in_place() || sync_busy || now - start_time < 1.0) return kFast;
  if (library) {
    for (const auto& [id, job] : library->jobs)
      if (job.running) return kFast;
  }
  if (background_loop.frames) {
    // The loop's pictures change at its own pace: a frame between two of them would
    // draw the same pixels. A millisecond late, so the frame never comes just before
    // its time; 16 ms while the next picture is late.
    const double next = background_loop.next_frame_time;
    return next > now ? next - now + 0.001 : kFast;
  }
  return kSlow;
}

void LauncherApp::update(fw::Context& ctx) {
  const double now = ctx.input_time();
  if (pending_images && pending_images->done()) {
    textures = load_textures(ctx, pending_images.get());
    pending_images.reset();
  }
  // The fade-in starts with the first frame that has the fonts and the textures; the
  // frames before show its opaque start alone, so nothing joins with a visible jump.
  const bool complete = assets_in_place();
  if (start_time == 0 && complete) start_time = now;

  // The host refused the token: forget it, on disk too, and ask again from the start.
  if (logged_out->exchange(false)) {
    token.clear();
    save_account(folder, name, token, offline_proof);
    check_result.replace(CheckPending{});
  }
  const CheckResult check = check_result.copy();
  const Progress snapshot = progress.copy();
  if (sync_busy && (snapshot.done || snapshot.error)) {
    sync_busy = false;
    installed = read_installed(folder);
  }
  // Every sync leaves a message behind, so this starts only a window's first sync.
  if (screen == Screen::Main && !sync_busy && snapshot.message.empty() &&
      std::holds_alternative<CheckReady>(check))
    start_sync();

  const ThemeColours colours = theme_colours(pixel_art);

  // The full-window panel: no margin, opaque black underneath everything. The framework
  // clears each frame to that black, so the panel paints no fill of its own: on a
  // software renderer a full-window fill costs a third of a frame.
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##central_panel", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                   ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(3);
  UiRegion ui{ImRect(ImVec2(0, 0), io.DisplaySize), ImGui::GetWindowDrawList()};
  if (complete)
    central_panel(*this, ui, ctx, now, check, snapshot, colours);
  else
    ui.painter->AddRectFilled(ui.rect.Min, ui.rect.Max, colours.bg_deep | IM_COL32_A_MASK);
  ImGui::End();
  if (std::exchange(close_window, false)) ctx.send_viewport_command(fw::ViewportCommand::Close);
  // Letters this frame could not draw: the fonts are baked again with system fonts that
  // have them, and the frame after the bake shows them.
  if (auto defs = fallback_fonts.take_definitions(launcher_font_definitions())) {
    ctx.set_fonts(*defs);
    ctx.request_repaint_after(0.0);
  }

  ctx.request_repaint_after(repaint_delay(now));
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
