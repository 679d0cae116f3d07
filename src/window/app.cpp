/*
 * Builds the window's state once and draws it each frame. create loads the built-in documents,
 * fonts and textures. It then picks the folder and the first screen from the install marker, the
 * command line, the config and any pending crash, and reads the account and the installed state
 * from that folder. update reads the logged-out flag and the check and progress slots once per
 * frame, notices when a sync has ended, draws one full-window panel and sets the repaint delay.
 */
#include "window/app.h"

#include "core/embedded.h"
#include "core/text.h"
#include "records/account.h"
#include "window/central_panel.h"

namespace {
// The parse does not throw; a document that fails to parse becomes a null Json.
Json parse_or_null(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  return j.is_discarded() ? Json() : j;
}
}  // namespace

std::optional<Screen> screen_for_mode(std::string_view word) {
  if (word == "setup") return Screen::Setup;
  if (word == "main") return Screen::Main;
  if (word == "uninstall") return Screen::Uninstall;
  if (word == "crash") return Screen::Crash;
  if (word == "library") return Screen::Library;
  return std::nullopt;
}

fw::FontDefinitions launcher_font_definitions() {
  fw::FontDefinitions defs = fw::default_font_definitions();
  const auto names = fw::register_fonts(defs, fw::builtin_fonts());
  fw::arrange_families(defs, names);
  return defs;
}

std::unique_ptr<LauncherApp> LauncherApp::create(fw::Context& ctx) {
  auto app = std::make_unique<LauncherApp>();
  app->config = parse_or_null(embedded_text("launcher.json"));
  app->pixel_art = parse_or_null(embedded_text("pixel_art.json"));
  ctx.set_fonts(launcher_font_definitions());
  app->textures = load_textures(ctx);

  // Base screen and folder.
  const bool uninstall = has_arg("--uninstall");
  // Found installed launcher: its folder, and Main unless `--uninstall` asks for Uninstall.
  // Otherwise Setup, on a default folder named by the config's install_name, or Q472.
  if (auto dir = installed_launcher_dir()) {
    app->folder = *dir;
    app->screen = uninstall ? Screen::Uninstall : Screen::Main;
  } else {
    app->folder = default_install_dir(config_text(app->config, {"install_name"}).value_or("Q472"));
    app->screen = Screen::Setup;
  }
  // `--dir=` replaces the folder in both cases but leaves the screen as chosen.
  if (auto dir = arg_value("--dir=")) app->folder = utf8_path(*dir);
  if (auto mode = arg_value("--mode=")) {
    if (auto s = screen_for_mode(*mode)) app->screen = *s;
  } else if (app->screen != Screen::Uninstall &&
             (config_flag(app->config, {"library", "on"}) || has_arg("--library"))) {
    app->screen = Screen::Library;
  }
  // A pending crash report takes the screen over every earlier choice. Without one, a Crash screen
  // asked for by `--mode=crash` gets a fixed report built here.
  if (auto report = take_pending_crash()) {
    app->crash_report = std::move(*report);
    app->screen = Screen::Crash;
  } else if (app->screen == Screen::Crash) {
    CrashReport test;
    test.kind = "panic";
    test.panic = "thread 'main' failed at src/main:12: --crash-test";
    test.version = "0.4.1";
    test.build = "41";
    test.exit_code = 101;
    app->crash_report = std::move(test);
  }

  // The account is read from the final folder, so `--dir=` also decides whose token is used.
  const Account account = read_account(app->folder);
  app->name = account.name;
  app->token = account.token;
  app->offline_proof = account.offline_proof;
  app->news.replace(news_cards(app->config));
  app->folder_text = path_text(app->folder);
  app->installed = read_installed(app->folder);
  app->background_loop = setup_background_loop(app->folder, app->config);
  return app;
}

std::unique_ptr<fw::App> create_app(fw::Context& ctx) { return LauncherApp::create(ctx); }

bool LauncherApp::wants_fast_repaint(double now) const {
  return sync_busy || now - start_time < 1.0 || background_loop.frames.has_value();
}

void LauncherApp::update(fw::Context& ctx) {
  const double now = ctx.input_time();
  // Zero means not yet set; the first frame's time becomes the start.
  if (start_time == 0) start_time = now;

  // exchange clears the flag as it reads it, so a refused login is handled on one frame only.
  if (logged_out->exchange(false)) {
    token.clear();
    save_account(folder, name, token, offline_proof);
    check_result.replace(CheckPending{});
  }
  // Copies taken once, so the whole frame draws from one state while the workers keep writing.
  const CheckResult check = check_result.copy();
  const Progress snapshot = progress.copy();
  // A sync that reached done or error ends the busy state, and the installed record is read again.
  if (sync_busy && (snapshot.done || snapshot.error)) {
    sync_busy = false;
    installed = read_installed(folder);
  }

  const ThemeColours colours = theme_colours(pixel_art);

  // The full-window panel: no margin, opaque black underneath everything.
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // Three style values and one colour are pushed before Begin, so they shape this window, and
  // popped right after it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 255));
  ImGui::Begin("##central_panel", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  UiRegion ui{ImRect(ImVec2(0, 0), io.DisplaySize), ImGui::GetWindowDrawList()};
  central_panel(*this, ui, ctx, now, check, snapshot, colours.gold, colours.text, colours.text_dim, colours.red,
                colours.bg_deep);
  ImGui::End();

  // Fast repaint while a sync runs, during the first second, or while the background loop has
  // frames.
  ctx.request_repaint_after(wants_fast_repaint(now) ? 0.016 : 0.25);
}
