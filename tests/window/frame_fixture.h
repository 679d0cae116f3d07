#pragma once
// Headless frames for the window's tests: a framework context without a window, the
// launcher's fonts and textures, and helpers that read the draw lists back.
#include <imgui.h>

#include <memory>
#include <optional>
#include <vector>

#include "window/app/app.h"
#include "window/framework/headless.h"

using namespace q472;

namespace window_test {

inline std::unique_ptr<fw::HeadlessContext> make_context(ImVec2 size = ImVec2(1280, 720), float ppp = 1.0f,
                                                          int max_side = 8192) {
  auto ctx = std::make_unique<fw::HeadlessContext>(size, ppp, max_side);
  ctx->set_fonts(launcher_font_definitions());
  return ctx;
}

// A LauncherApp with its textures and the given configuration, on a screen, without a
// background loop; `starter` starts the programs the screens leave running.
inline std::unique_ptr<LauncherApp> make_app(fw::Context& ctx, Json config, Screen screen = Screen::Main,
                                             ProcessStarter starter = spawn_detached) {
  auto app = std::make_unique<LauncherApp>(std::move(starter));
  app->config = std::move(config);
  app->pixel_art = Json::parse(R"({"ui_palette":{"GOLD":"#e0b452","TEXT":"#ddd2bc","TEXT_DIM":"#9a8e7c","BG_DEEP":"#0a080c"}})");
  app->textures = load_textures(ctx);
  app->screen = screen;
  return app;
}

// One draw command's texture and the vertices it draws.
struct DrawnShape {
  ImTextureID texture;
  std::vector<ImDrawVert> vertices;
};

inline std::vector<DrawnShape> shapes(ImDrawData* data) {
  std::vector<DrawnShape> out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;
      DrawnShape s{cmd.TextureId, {}};
      for (unsigned i = 0; i < cmd.ElemCount; ++i)
        s.vertices.push_back(list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]]);
      out.push_back(std::move(s));
    }
  }
  return out;
}

// Every vertex drawn with a texture, in drawing order.
inline std::vector<ImDrawVert> vertices_of(ImDrawData* data, const fw::TextureHandle& t) {
  std::vector<ImDrawVert> out;
  for (const auto& s : shapes(data))
    if (s.texture == t->id) out.insert(out.end(), s.vertices.begin(), s.vertices.end());
  return out;
}

struct Box {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  bool empty() const { return x0 > x1; }
};
inline Box box_of(const std::vector<ImDrawVert>& vs) {
  Box b;
  for (const auto& v : vs) {
    b.x0 = std::min(b.x0, v.pos.x);
    b.y0 = std::min(b.y0, v.pos.y);
    b.x1 = std::max(b.x1, v.pos.x);
    b.y1 = std::max(b.y1, v.pos.y);
  }
  return b;
}

// Runs the app's update as the framework would.
inline ImDrawData* app_frame(fw::HeadlessContext& ctx, LauncherApp& app, double now) {
  return ctx.frame(now, [&] { app.update(ctx); });
}

// A click as a player makes it: a frame sees the pointer over the point, the press and
// the release get a frame each, then the pointer leaves the window.
template <class Frame>
void click_at(fw::HeadlessContext& ctx, ImVec2 at, Frame&& frame) {
  ctx.set_pointer(at, false);
  frame();
  ctx.set_pointer(at, true);
  frame();
  ctx.set_pointer(at, false);
  frame();
  ctx.set_pointer(std::nullopt, false);
}

// A body that opens one plain window over the display, for kit tests.
template <class F>
ImDrawData* kit_frame(fw::HeadlessContext& ctx, double now, F&& body) {
  return ctx.frame(now, [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##kit", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    body(ImGui::GetWindowDrawList());
    ImGui::End();
  });
}

}  // namespace window_test
