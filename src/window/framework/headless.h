#pragma once
// A framework context without a window or GPU, for running frames in tests: an ImGui
// context with a display size, scripted input and fonts, textures that are only
// numbered handles, and a record of the viewport commands and repaint requests.
// One thread only.
#include <optional>
#include <vector>

#include "window/framework/framework.h"

namespace q472 {

namespace fw {

class HeadlessContext final : public Context {
 public:
  explicit HeadlessContext(ImVec2 display_size = ImVec2(1280, 720), float pixels_per_point = 1.0f,
                           int max_texture_side = 8192);
  ~HeadlessContext() override;
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

  double input_time() const override { return time_; }
  float pixels_per_point() const override { return ppp_; }
  bool focused() const override { return true; }
  void request_repaint_after(double seconds) override;
  void send_viewport_command(ViewportCommand command) override { commands.push_back(command); }
  TextureHandle load_texture(const std::string& name, const RgbaImage& image, TextureOptions options) override;
  void replace_texture(const TextureHandle& texture, const RgbaImage& image, TextureOptions options) override;
  int max_texture_side() const override { return max_side_; }
  void set_fonts(const FontDefinitions& definitions) override;

  // The pointer for the next frame: a position (none: outside) and the primary button.
  void set_pointer(std::optional<ImVec2> pos, bool primary_down);
  // Runs one frame at input time `time`: NewFrame, `body`, Render. Returns the draw data.
  ImDrawData* frame(double time, const std::function<void()>& body);

  // What the frames asked for.
  std::vector<ViewportCommand> commands;
  std::vector<double> repaint_requests;  // the smallest delay asked for in each frame
  std::vector<TextureHandle> textures_made;
  int replacements = 0;

 private:
  ImGuiContext* imgui_ = nullptr;
  FontSet fonts_;
  double time_ = 0;
  bool started_ = false;
  float ppp_;
  int max_side_;
  std::optional<double> frame_repaint_;
  std::intptr_t next_id_ = 1000;
};

}  // namespace fw

}  // namespace q472
