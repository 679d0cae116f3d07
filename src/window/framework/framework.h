#pragma once
// The window framework: the only part of the launcher that knows GLFW and the ImGui
// backends. Everything the application needs from the window goes through fw::Context.
//
// Threads: every function and member here is for the window thread only (the thread
// that called fw::run, or a test's thread for a HeadlessContext).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include <imgui.h>

#include "core/image.h"
#include "window/framework/fonts.h"
#include "modes/window_options.h"

namespace q472 {

namespace fw {

using q472::RgbaImage;

enum class Filter { Linear, Nearest };

// The order of a pixel's four bytes. Blue first is the order of the window's own pixels
// on a software renderer: a texture in that order is stored and drawn from without a
// conversion, which for a picture the size of the window costs a good part of a frame.
enum class PixelOrder { Rgba, Bgra };

// Both filters clamp at the edges and make no mipmaps.
struct TextureOptions {
  Filter filter = Filter::Linear;
  // The image's maker vouches that every alpha is full: taken on trust, so that no
  // window-thread pass over the pixels looks for a see-through one.
  bool opaque = false;
  PixelOrder order = PixelOrder::Rgba;
  // Each texel stands for a square of this many pixels of the picture a side: pixel
  // art scaled up by a whole factor is stored one texel a square (see square_side),
  // and drawn with the nearest filter it gives the same pixels at any size.
  int square = 1;
};

// A texture the framework made. The GPU texture is freed when the last handle goes.
struct TextureData {
  std::string name;
  ImTextureID id = nullptr;
  int width = 0;  // the picture's: the stored image's times the options' square
  int height = 0;
  // The size the GPU holds: smaller than the picture's for pixel art stored scaled up.
  int stored_width = 0;
  int stored_height = 0;
  TextureOptions options;
  // Every pixel's alpha is full, so the image hides whatever lies under it.
  bool opaque = false;
  std::function<void(ImTextureID)> release;
  ~TextureData() {
    if (release) release(id);
  }
};
using TextureHandle = std::shared_ptr<TextureData>;

// True when every pixel of the image has full alpha.
bool is_opaque(const RgbaImage& image);

// Draws an image over whatever lies under it. An opaque texture is drawn without
// blending, which gives the same pixels: on a software renderer, blending a picture the
// size of the window costs nearly as much as the rest of the frame.
void add_cover_image(ImDrawList* painter, const TextureData& texture, ImVec2 p0, ImVec2 p1, ImVec2 uv0, ImVec2 uv1);

// A rect whose colours blend between its corners, as ImDrawList::AddRectFilledMultiColor
// draws it, by a program that takes only the colours: the backend's also reads the
// atlas's white texel for every pixel, which for a band across the window costs much
// of a frame on a software renderer. The same colours (a software renderer's fast path
// may round the blend by a level or two).
void add_gradient_rect(ImDrawList* painter, ImVec2 p0, ImVec2 p1, ImU32 top_left, ImU32 top_right,
                       ImU32 bottom_right, ImU32 bottom_left);

enum class ViewportCommand { Close, Minimise, StartDrag };

// What the application sees of the window, during creation and during each frame.
class Context {
 public:
  virtual ~Context() = default;
  // Seconds of the input clock at the start of this frame.
  virtual double input_time() const = 0;
  virtual float pixels_per_point() const = 0;
  virtual bool focused() const = 0;
  // Paint again after this many seconds at the latest (input paints sooner).
  virtual void request_repaint_after(double seconds) = 0;
  virtual void send_viewport_command(ViewportCommand command) = 0;
  virtual TextureHandle load_texture(const std::string& name, const RgbaImage& image, TextureOptions options) = 0;
  // Replaces the whole image of an existing texture (its size may change).
  virtual void replace_texture(const TextureHandle& texture, const RgbaImage& image, TextureOptions options) = 0;
  virtual int max_texture_side() const = 0;
  // Bakes the fonts into the framework's atlas for every size the screens use. The bake
  // may end after this returns: until the frame in which fw::current_fonts() gives
  // them, frames draw with a stand-in atlas that has no glyphs worth showing.
  virtual void set_fonts(const FontDefinitions& definitions) = 0;
};

// The application the framework runs: update draws one frame, over opaque black.
class App {
 public:
  virtual ~App() = default;
  virtual void update(Context& ctx) = 0;
};

using AppCreator = std::function<std::unique_ptr<App>(Context& ctx)>;

// Wakes the window's loop from any thread, so that a frame runs at once (work done
// off the window thread has something to show). Does nothing once the window is gone.
using Wake = std::function<void()>;

// What an app can start before its window exists, so that it runs while the window
// system and the GL driver start: the fonts to bake at the display's pixels per point
// (the app's own set_fonts with the same definitions then takes that bake), and a hook
// given the pixels per point and the loop's wake (to start decoding images, say, and
// to wake the window when they are done). The hook runs on the window thread and must
// not wait.
struct EarlyStart {
  std::optional<FontDefinitions> fonts;
  std::function<void(float pixels_per_point, Wake wake)> begin;
};

// What a frame would draw, compared with the last frame drawn: the draw lists (vertices,
// indices, commands with their clip rects and textures), the display's place and scale,
// and the generation of the textures' pixels. A frame equal to the last one draws the
// same pixels, so the window skips its render and swap.
class FrameRecord {
 public:
  // True when this frame draws other pixels than the last one recorded (always after
  // forget); the frame becomes the one recorded.
  bool differs(const ImDrawData& data, std::uint64_t textures_generation);
  // The window's pixels were lost (exposed, resized): the next frame is drawn whatever it holds.
  void forget() { valid_ = false; }

 private:
  std::vector<std::byte> last_, next_;
  bool valid_ = false;
};

// Opens the window, creates the app and runs frames until the window closes.
// The error text says why the window could not open.
tl::expected<void, std::string> run(const std::string& app_name, const WindowOptions& options,
                                    const AppCreator& create, const EarlyStart& early = {});

// The window's size in pixels as it opens at this many pixels per point.
std::pair<int, int> window_pixels(const WindowOptions& options, float pixels_per_point);

// The screen position the window takes when it is centred on a work area.
struct WorkArea {
  int x = 0, y = 0, width = 0, height = 0;
};
std::pair<int, int> centred_position(const WorkArea& area, int window_width, int window_height);

// The pixels per point the window opens at on a work area, given the display's own: the
// display's when the whole window fits, else the largest half step below it that fits
// (the pixel art, drawn at two points a texel, keeps whole pixels a texel there), and
// where no half step of 1 or more fits, the scale that just fits (never below 0.5).
float fitting_scale(float display_scale, float width_points, float height_points, const WorkArea& area);

}  // namespace fw

}  // namespace q472
