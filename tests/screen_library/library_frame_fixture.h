#pragma once
// Headless frames of the library screen: an app on the library screen with its own
// state, a context whose focus the test sets and that keeps every repaint request,
// pointer clicks, and readers of the drawn glyphs and child windows.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "../window/frame_fixture.h"
#include "support/test_support.h"
#include "window/screens/library_actions.h"
#include "window/screens/library_popups.h"
#include "window/screens/library_screen.h"

using namespace q472;

namespace library_frames {

using namespace window_test;
namespace fs = std::filesystem;

// The headless context with a focus the test sets and a record of every delay asked for.
class FocusContext final : public fw::Context {
 public:
  explicit FocusContext(fw::HeadlessContext& inner) : inner_(inner) {}
  double input_time() const override { return inner_.input_time(); }
  float pixels_per_point() const override { return inner_.pixels_per_point(); }
  bool focused() const override { return focus; }
  void request_repaint_after(double s) override {
    delays.push_back(s);
    inner_.request_repaint_after(s);
  }
  void send_viewport_command(fw::ViewportCommand c) override { inner_.send_viewport_command(c); }
  fw::TextureHandle load_texture(const std::string& n, const fw::RgbaImage& i, fw::TextureOptions o) override {
    return inner_.load_texture(n, i, o);
  }
  void replace_texture(const fw::TextureHandle& t, const fw::RgbaImage& i, fw::TextureOptions o) override {
    inner_.replace_texture(t, i, o);
  }
  int max_texture_side() const override { return inner_.max_texture_side(); }
  void set_fonts(const fw::FontDefinitions& d) override { inner_.set_fonts(d); }

  bool focus = true;
  std::vector<double> delays;

 private:
  fw::HeadlessContext& inner_;
};

inline Product product(const std::string& id, const std::string& game, const std::string& version,
                       const std::string& url = "https://127.0.0.9/x.zip") {
  Product p;
  p.id = id;
  p.game = game;
  p.name = "Name " + id;
  p.version = version;
  p.platform = "windows";
  p.url = url;
  return p;
}

inline void mark_installed(const fs::path& folder, const std::string& version) {
  fs::create_directories(folder);
  testing_support::write_file(folder / ".product.json", Json{{"id", "x"}, {"version", version}}.dump());
}

// Glyph vertices (the font atlas is texture 1) of one colour.
inline std::vector<ImDrawVert> glyphs(ImDrawData* d, Colour colour) {
  std::vector<ImDrawVert> out;
  for (const auto& s : shapes(d))
    if (s.texture == reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)))
      for (const auto& v : s.vertices)
        if (v.col == colour) out.push_back(v);
  return out;
}
inline std::vector<ImDrawVert> within(const std::vector<ImDrawVert>& vs, float x0, float y0, float x1, float y1) {
  std::vector<ImDrawVert> out;
  for (const auto& v : vs)
    if (v.pos.x >= x0 && v.pos.x <= x1 && v.pos.y >= y0 && v.pos.y <= y1) out.push_back(v);
  return out;
}
// Untextured (font white pixel) or any vertices of one exact colour.
inline std::vector<ImDrawVert> coloured(ImDrawData* d, Colour colour) {
  std::vector<ImDrawVert> out;
  for (const auto& s : shapes(d))
    for (const auto& v : s.vertices)
      if (v.col == colour) out.push_back(v);
  return out;
}

// Vertices of one exact colour in one window's own draw list.
inline std::vector<ImDrawVert> coloured_in(const ImDrawList* list, Colour colour) {
  std::vector<ImDrawVert> out;
  if (!list) return out;
  for (const ImDrawCmd& cmd : list->CmdBuffer)
    for (unsigned i = 0; i < cmd.ElemCount; ++i) {
      const ImDrawVert& v = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]];
      if (v.col == colour) out.push_back(v);
    }
  return out;
}

// A child window of this frame whose name holds `part`.
inline ImGuiWindow* child_window(const char* part) {
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::strstr(w->Name, part) && w->Active) return w;
  return nullptr;
}

class LibraryFrames : public ::testing::Test {
 protected:
  void SetUp() override { make(ImVec2(1280, 720)); }

  void make(ImVec2 size, std::string game_ui = "{}") {
    ctx_ = make_context(size);
    focus_ = std::make_unique<FocusContext>(*ctx_);
    Json config = Json::parse(builtin_config_text());
    config["news"] = Json::array();
    config["library"]["list_url"] = "";
    config["library"]["host"] = "127.0.0.9";
    app_ = make_app(*ctx_, config, Screen::Library);
    app_->library = LibraryState::from_config(app_->config, game_ui);
    state().root = temp_.path();
  }
  // Rebuilds the state after a change of the configuration.
  void reconfigure() {
    auto products = state().products;
    app_->library = LibraryState::from_config(app_->config, "{}");
    state().root = temp_.path();
    state().products = products;
  }

  LibraryState& state() { return *app_->library; }
  LauncherApp& app() { return *app_; }
  fs::path folder(const std::string& id) { return temp_.path() / "products" / id; }

  void list(std::vector<Product> products) {
    ProductList l;
    l.products = std::move(products);
    state().set_product_list(std::move(l));
  }

  ImDrawData* frame(double now) {
    now_ = now;
    return ctx_->frame(now, [&] { app_->update(*focus_); });
  }
  // A press and a release at a point, then the pointer moves away.
  void click(ImVec2 at) {
    ctx_->set_pointer(at, true);
    frame(now_ += 0.05);
    ctx_->set_pointer(at, false);
    frame(now_ += 0.05);
    ctx_->set_pointer(std::nullopt, false);
  }
  ThemeColours colours() const { return theme_colours(app_->pixel_art); }

  testing_support::TempDir temp_;
  std::unique_ptr<fw::HeadlessContext> ctx_;
  std::unique_ptr<FocusContext> focus_;
  std::unique_ptr<LauncherApp> app_;
  double now_ = 1.0;
};

}  // namespace library_frames
