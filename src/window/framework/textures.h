#pragma once
// The sixteen built-in textures, decoded ahead or when they are loaded.
// Window thread only.
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "window/framework/framework.h"
#include "window/framework/images.h"

namespace q472 {

struct Textures {
  fw::TextureHandle key;
  fw::TextureHandle logo;
  fw::TextureHandle play_n, play_h, play_p, play_d;
  fw::TextureHandle card;
  fw::TextureHandle gear;
  fw::TextureHandle panel;
  fw::TextureHandle account;
  fw::TextureHandle bar;
  fw::TextureHandle fill;
  fw::TextureHandle win_min, win_min_h;
  fw::TextureHandle win_close, win_close_h;
};

// A built-in file decoded. Pixel art drawn with the nearest filter comes one pixel a
// square of its colour (square_side), `square` giving the squares' side: done on the
// decoding thread, not the window's.
struct DecodedImage {
  fw::RgbaImage image;
  int square = 1;
};

// A texture of a decoded image, scaled down to the renderer's largest side.
fw::TextureHandle texture_from_image(fw::Context& ctx, const std::string& name, fw::RgbaImage image,
                                     fw::TextureOptions options);

// The logo image for a display: the 1024-texel one above 1.25 pixels per point.
const char* logo_file_for(float pixels_per_point);

// Decodes one built-in file's bytes. Unless told otherwise: decode_or_blank, and
// decode_covering for the key art where it is drawn at a fixed size.
using ImageDecode = std::function<fw::RgbaImage(std::span<const unsigned char>)>;

// The built-in images decoded ahead, on a thread of their own, while the window opens
// and its first frames show; load_textures takes them once done() says so. Window
// thread only, but for the `done_wake` it is given.
class PreparedImages {
 public:
  PreparedImages() = default;
  PreparedImages(const PreparedImages&) = delete;
  PreparedImages& operator=(const PreparedImages&) = delete;
  ~PreparedImages();  // waits for a decode still running

  // Starts decoding the files load_textures reads at this pixels per point, and calls
  // `done_wake` (on the decoding thread) when all are decoded. With a size the key art
  // is drawn at for good (a window that cannot be resized), it is scaled to cover that
  // size: a larger copy would only be thinned out while drawn.
  void start(float pixels_per_point, std::optional<PixelSize> key_cover = std::nullopt,
             std::function<void()> done_wake = {}, ImageDecode decode = {});
  std::optional<PixelSize> key_cover() const { return key_cover_; }
  // No decode is running: take() gives what was decoded without waiting.
  bool done() const;
  // A built-in file's decoded image, once; none when it was not decoded ahead.
  std::optional<DecodedImage> take(const std::string& file);

 private:
  std::future<std::map<std::string, DecodedImage>> pending_;
  std::thread thread_;
  std::map<std::string, DecodedImage> images_;
  std::optional<PixelSize> key_cover_;
};

// Loads all sixteen, in the table's order, from the built-in files (the images of
// `prepared` where it holds them, and the key art's size it was given). Waits for a
// decode of `prepared` still running: ask done() first where that must not happen.
Textures load_textures(fw::Context& ctx, PreparedImages* prepared = nullptr);

}  // namespace q472
