// LauncherApp's frame: the workers' outcomes taken, the full-window panel around the
// central panel, the fonts baked again for missing letters, and the next repaint.
#include <imgui.h>

#include <utility>
#include <variant>

#include "records/account.h"
#include "records/records.h"
#include "sync/installed_record.h"
#include "window/app/app.h"
#include "window/app/central_panel.h"

namespace q472 {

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
  // The first frame is the fade-in's opaque start whatever is ready: the images join
  // at a later one, so that the window shows without waiting for their upload.
  if (pending_images && frames_built > 0 && pending_images->done()) {
    textures = load_textures(ctx, pending_images.get());
    pending_images.reset();
  }
  ++frames_built;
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
    update_unfinished = q472::update_unfinished(folder);
  }
  // Every sync leaves a message behind, so this starts only a window's first sync.
  if (screen == Screen::Main && !sync_busy && (snapshot.message.empty() || sync_after_check) &&
      std::holds_alternative<CheckReady>(check)) {
    sync_after_check = false;
    start_sync();
  }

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

}  // namespace q472
