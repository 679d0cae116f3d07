/*
 * Runs ImGui frames without a window for tests. The constructor makes and sets up a private ImGui
 * context, set_pointer scripts the mouse, and frame feeds the time step, runs the body between
 * NewFrame and Render and returns its draw data. Textures are only numbered and recorded, and
 * repaint requests and viewport commands collect in public vectors for tests to read.
 */
#include "window/framework/headless.h"

#include <algorithm>

namespace q472 {

namespace fw {

HeadlessContext::HeadlessContext(ImVec2 display_size, float pixels_per_point, int max_texture_side)
    : ppp_(pixels_per_point), max_side_(max_texture_side) {
  imgui_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
  // As the real window: the screens draw the one focus mark themselves.
  ImGui::GetStyle().Colors[ImGuiCol_NavHighlight] = ImVec4(0, 0, 0, 0);
  io.Fonts->Build();
  // The font atlas gets id 1, which stays apart from the ids from 1000 up that load_texture hands
  // out.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
}

HeadlessContext::~HeadlessContext() { ImGui::DestroyContext(imgui_); }

void HeadlessContext::request_repaint_after(double seconds) {
  // Keeps the smallest delay asked for in this frame: asking for 0.5 and then 0.2 leaves 0.2.
  frame_repaint_ = frame_repaint_ ? std::min(*frame_repaint_, seconds) : seconds;
}

TextureHandle HeadlessContext::load_texture(const std::string& name, const RgbaImage& image, TextureOptions options) {
  auto t = std::make_shared<TextureData>();
  t->name = name;
  t->id = reinterpret_cast<ImTextureID>(next_id_++);
  t->width = (image.width > 0 ? image.width : 1) * options.square;
  t->height = (image.height > 0 ? image.height : 1) * options.square;
  t->stored_width = image.width;
  t->stored_height = image.height;
  t->options = options;
  t->opaque = options.opaque || is_opaque(image);
  textures_made.push_back(t);
  return t;
}

void HeadlessContext::replace_texture(const TextureHandle& texture, const RgbaImage& image, TextureOptions options) {
  if (!texture) return;
  texture->width = image.width * options.square;
  texture->height = image.height * options.square;
  texture->stored_width = image.width;
  texture->stored_height = image.height;
  texture->options = options;
  texture->opaque = options.opaque || is_opaque(image);
  ++replacements;
}

void HeadlessContext::set_fonts(const FontDefinitions& definitions) {
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  fonts_ = build_fonts(*io.Fonts, definitions, ppp_);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
  set_current_fonts(&fonts_);
  io.FontDefault = fonts_.default_font;
}

void HeadlessContext::set_pointer(std::optional<ImVec2> pos, bool primary_down) {
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  // -FLT_MAX is ImGui's value for a pointer that is off the display.
  io.MousePos = pos ? *pos : ImVec2(-FLT_MAX, -FLT_MAX);
  io.MouseDown[0] = primary_down;
}

ImDrawData* HeadlessContext::frame(double time, const std::function<void()>& body) {
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  // The first frame assumes a 60 Hz step. Later frames take the time since the last frame, at
  // least 1e-4, so a repeated time still gives a positive step.
  io.DeltaTime = started_ ? static_cast<float>(std::max(time - time_, 1e-4)) : 1.0f / 60.0f;
  started_ = true;
  time_ = time;
  // Cleared before the body so that each entry of repaint_requests belongs to one frame, and a
  // frame with no request adds none.
  frame_repaint_.reset();
  ImGui::NewFrame();
  body();
  ImGui::Render();
  if (frame_repaint_) repaint_requests.push_back(*frame_repaint_);
  return ImGui::GetDrawData();
}

}  // namespace fw

}  // namespace q472
