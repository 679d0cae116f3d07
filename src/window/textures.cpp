/*
 * Turns the built-in image files into the window's textures, decoding PNG and JPEG bytes and
 * shrinking any image larger than the context's largest texture side before upload. texture_files
 * fixes the list and order of textures, the file behind each, its filter and the Textures field it
 * fills. PreparedImages can decode every file on one worker thread ahead of time; load_textures
 * then takes each decoded image once from it and decodes on the calling thread whatever it does
 * not get. An image that fails to decode becomes a single transparent pixel, so every Textures
 * field always receives a handle.
 */
#include "window/textures.h"

#include <stb_image.h>
#include <stb_image_resize.h>

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/embedded.h"

// A failed decode yields a 1×1 image whose four RGBA bytes are zero, a fully transparent pixel, so
// callers never handle a missing image.
fw::RgbaImage decode_or_blank(std::span<const unsigned char> bytes) {
  if (auto img = decode_image(bytes)) return std::move(*img);
  return fw::RgbaImage{1, 1, {0, 0, 0, 0}};
}

// Scales both sides by one factor so the longer side equals max_side, keeping the aspect ratio;
// e.g. 2048×1024 with max_side 1024 gives scale 0.5 and 1024×512. Sizes are truncated, and a side
// never drops below one pixel.
fw::RgbaImage fit_texture_side(fw::RgbaImage image, int max_side) {
  const int m = std::max(image.width, image.height);
  // A max_side of zero or less means no limit, and an image already within the limit comes back
  // untouched.
  if (max_side <= 0 || max_side >= m) return image;
  const float scale = static_cast<float>(max_side) / static_cast<float>(m);
  const int nw = std::max(1, static_cast<int>(scale * static_cast<float>(image.width)));
  const int nh = std::max(1, static_cast<int>(scale * static_cast<float>(image.height)));
  if (nw == image.width && nh == image.height) return image;
  fw::RgbaImage out;
  out.width = nw;
  out.height = nh;
  out.pixels.resize(static_cast<std::size_t>(nw) * nh * 4);
  // Packed rows (stride 0), four channels all filtered alike since no channel is marked as alpha,
  // a triangle filter in linear colour space, and edges clamped.
  stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, 0, out.pixels.data(), nw, nh, 0, 4,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

// The image is capped to the context's largest texture side before upload, so an oversized asset
// still loads, only smaller.
fw::TextureHandle texture_from_image(fw::Context& ctx, const std::string& name, fw::RgbaImage image,
                                     fw::TextureOptions options) {
  const fw::RgbaImage img = fit_texture_side(std::move(image), ctx.max_texture_side());
  return ctx.load_texture(name, img, options);
}

fw::TextureHandle texture_from_bytes(fw::Context& ctx, const std::string& name,
                                     std::span<const unsigned char> bytes, fw::TextureOptions options) {
  return texture_from_image(ctx, name, decode_or_blank(bytes), options);
}

// Above 1.25 pixels per point the larger logo is chosen: 1.5 gives the 1024 file, while exactly
// 1.25 still gives the 512 one.
const char* logo_file_for(float pixels_per_point) {
  return pixels_per_point > 1.25f ? "assets/textures/logo_1024.png" : "assets/textures/logo_512.png";
}

namespace {

// One texture to make: its name for the context, the Textures field that receives it, the embedded
// file it comes from and its sampling filter.
struct TextureFile {
  const char* name;
  // A pointer to member, so load_textures can write into the matching field of any Textures value
  // with made.*member.
  fw::TextureHandle Textures::*member;
  std::string file;
  fw::Filter filter;
};

// The textures in the table's order, with their built-in files.
std::vector<TextureFile> texture_files(float pixels_per_point) {
  using Member = fw::TextureHandle Textures::*;
  // The photo-like key image is filtered linearly; the logo and every pixel-art image use nearest
  // filtering so their pixels stay sharp.
  std::vector<TextureFile> files = {{"key", &Textures::key, "assets/textures/key.jpg", fw::Filter::Linear},
                                    {"logo", &Textures::logo, logo_file_for(pixels_per_point), fw::Filter::Nearest}};
  const std::pair<const char*, Member> pixel_art[] = {
      {"play_n", &Textures::play_n},   {"play_h", &Textures::play_h},       {"play_p", &Textures::play_p},
      {"play_d", &Textures::play_d},   {"card", &Textures::card},           {"gear", &Textures::gear},
      {"panel", &Textures::panel},     {"account", &Textures::account},     {"bar", &Textures::bar},
      {"fill", &Textures::fill},       {"win_min", &Textures::win_min},     {"win_min_h", &Textures::win_min_h},
      {"win_close", &Textures::win_close}, {"win_close_h", &Textures::win_close_h}};
  // Each pixel-art texture's file is its name under assets/textures with a .png ending.
  for (const auto& [name, member] : pixel_art)
    files.push_back({name, member, std::string("assets/textures/") + name + ".png", fw::Filter::Nearest});
  return files;
}

// A file missing from the embedded set gives an empty span, which goes on to decoding like any
// other bytes.
std::span<const unsigned char> builtin_bytes(const std::string& file) {
  auto bytes = embedded_file(file);
  return bytes ? *bytes : std::span<const unsigned char>{};
}

}  // namespace

// Waits for a decode still running, so the worker's thread has ended before the object goes.
PreparedImages::~PreparedImages() {
  if (pending_.valid()) pending_.wait();
}

// The logo's file depends on pixels_per_point; if load_textures later sees a different value, the
// logo is not found here and is decoded again at load time.
void PreparedImages::start(float pixels_per_point) {
  // Only one decode at a time: once take has consumed the result the future is no longer valid, so
  // a later call would start a fresh decode.
  if (pending_.valid()) return;
  std::vector<std::string> files;
  for (const TextureFile& t : texture_files(pixels_per_point)) files.push_back(t.file);
  try {
    // The lambda owns its copy of the file list and touches nothing of this object, so the thread
    // shares no state with it until take collects the map.
    pending_ = std::async(std::launch::async, [files = std::move(files)] {
      std::map<std::string, fw::RgbaImage> decoded;
      // Keyed by file path, the same key take and load_textures look up.
      for (const std::string& file : files) decoded.emplace(file, decode_or_blank(builtin_bytes(file)));
      return decoded;
    });
  } catch (const std::system_error&) {
    // No thread to spare: load_textures decodes them itself.
  }
}

// The first call blocks until the worker has finished and moves the whole map into images_; later
// calls only look it up.
std::optional<fw::RgbaImage> PreparedImages::take(const std::string& file) {
  if (pending_.valid()) {
    try {
      // get leaves the future invalid even when it throws, so after a failure no later call waits
      // again and images_ stays as it was.
      images_ = pending_.get();
    } catch (const std::exception&) {
      // Out of memory on the way: what is missing is decoded again when it is loaded.
    }
  }
  auto it = images_.find(file);
  if (it == images_.end()) return std::nullopt;
  // Each image is handed out once: it is moved out and erased, so a second take for the same file
  // returns none.
  fw::RgbaImage image = std::move(it->second);
  images_.erase(it);
  return image;
}

// The prepared images are optional: with a null pointer, or for any file not prepared, the bytes
// are decoded here on the calling thread.
Textures load_textures(fw::Context& ctx, PreparedImages* prepared) {
  Textures made;
  for (const TextureFile& t : texture_files(ctx.pixels_per_point())) {
    std::optional<fw::RgbaImage> image = prepared ? prepared->take(t.file) : std::nullopt;
    made.*t.member = image ? texture_from_image(ctx, t.name, std::move(*image), {t.filter})
                           : texture_from_bytes(ctx, t.name, builtin_bytes(t.file), {t.filter});
  }
  return made;
}
