/*
 * Turns the embedded image files into the window's textures. texture_files is the single table of
 * which texture gets which file and filter; decode_file decodes one entry, either on
 * PreparedImages' own lower-priority thread ahead of time or inline in load_textures for anything
 * not decoded ahead. Every texture passes through texture_from_image, which shrinks it to the
 * renderer's largest side. Nearest-filtered pixel art is cut to one pixel per square while
 * decoding, and that square side travels with the image into the texture options.
 */
#include "window/framework/textures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/embedded.h"
#include "core/image.h"
#include "platform/thread_priority.h"

namespace q472 {

fw::TextureHandle texture_from_image(fw::Context& ctx, const std::string& name, fw::RgbaImage image,
                                     fw::TextureOptions options) {
  const int width = image.width;
  // The width is kept before fitting, so a changed width is how a downscale is detected.
  const fw::RgbaImage img = fit_texture_side(std::move(image), ctx.max_texture_side());
  // A picture scaled down to fit is no longer made of whole squares.
  if (img.width != width) options.square = 1;
  return ctx.load_texture(name, img, options);
}

const char* logo_file_for(float pixels_per_point) {
  // At exactly 1.25 pixels per point the 512-texel logo is still chosen.
  return pixels_per_point > 1.25f ? "assets/textures/logo_1024.png" : "assets/textures/logo_512.png";
}

namespace {

struct TextureFile {
  const char* name;
  // A member pointer, so load_textures fills each Textures field by walking the table.
  fw::TextureHandle Textures::*member;
  std::string file;
  fw::Filter filter;
  bool covers = false;  // drawn over the whole window
};

// The textures in the table's order, with their built-in files.
std::vector<TextureFile> texture_files(float pixels_per_point) {
  using Member = fw::TextureHandle Textures::*;
  std::vector<TextureFile> files = {{"key", &Textures::key, "assets/textures/key.jpg", fw::Filter::Linear, true},
                                    {"logo", &Textures::logo, logo_file_for(pixels_per_point), fw::Filter::Nearest}};
  const std::pair<const char*, Member> pixel_art[] = {
      {"play_n", &Textures::play_n},   {"play_h", &Textures::play_h},       {"play_p", &Textures::play_p},
      {"play_d", &Textures::play_d},   {"card", &Textures::card},           {"gear", &Textures::gear},
      {"panel", &Textures::panel},     {"account", &Textures::account},     {"bar", &Textures::bar},
      {"fill", &Textures::fill},       {"win_min", &Textures::win_min},     {"win_min_h", &Textures::win_min_h},
      {"win_close", &Textures::win_close}, {"win_close_h", &Textures::win_close_h}};
  for (const auto& [name, member] : pixel_art)
    files.push_back({name, member, std::string("assets/textures/") + name + ".png", fw::Filter::Nearest});
  return files;
}

std::span<const unsigned char> builtin_bytes(const std::string& file) {
  auto bytes = embedded_file(file);
  // A file that is not embedded gives an empty span to the decoder.
  return bytes ? *bytes : std::span<const unsigned char>{};
}

fw::RgbaImage decode_pixels(const TextureFile& t, std::optional<PixelSize> cover, const ImageDecode& decode) {
  // Without a caller-given decoder, the covering key art is decoded straight to the cover size;
  // with one, it is decoded whole and then fitted.
  if (!decode && t.covers && cover) return decode_covering(builtin_bytes(t.file), *cover);
  fw::RgbaImage image = decode ? decode(builtin_bytes(t.file)) : decode_or_blank(builtin_bytes(t.file));
  return t.covers && cover ? fit_cover(std::move(image), *cover) : image;
}

DecodedImage decode_file(const TextureFile& t, std::optional<PixelSize> cover, const ImageDecode& decode = {}) {
  DecodedImage out{decode_pixels(t, cover, decode)};
  if (t.filter == fw::Filter::Nearest) {
    // Only nearest-filtered images are measured; a side of 1 leaves the image as decoded.
    out.square = square_side(out.image);
    if (out.square > 1) out.image = one_pixel_a_square(out.image, out.square);
  }
  return out;
}

}  // namespace

PreparedImages::~PreparedImages() {
  if (thread_.joinable()) thread_.join();
}

void PreparedImages::start(float pixels_per_point, std::optional<PixelSize> key_cover,
                           std::function<void()> done_wake, ImageDecode decode) {
  // A start while a decode's result is still untaken does nothing.
  if (pending_.valid()) return;
  key_cover_ = key_cover;
  // The results are keyed by file path, which is what load_textures asks take for.
  std::packaged_task<std::map<std::string, DecodedImage>()> task(
      [files = texture_files(pixels_per_point), key_cover, decode = std::move(decode)] {
        std::map<std::string, DecodedImage> decoded;
        for (const TextureFile& t : files) decoded.emplace(t.file, decode_file(t, key_cover, decode));
        return decoded;
      });
  auto decoded = task.get_future();
  try {
    // The wake comes once the images can be taken.
    thread_ = std::thread([task = std::move(task), wake = std::move(done_wake)]() mutable {
      lower_this_thread_priority();
      task();
      if (wake) wake();
    });
    // pending_ becomes valid only once the thread exists; otherwise done() reports true and take
    // finds nothing.
    pending_ = std::move(decoded);
  } catch (const std::system_error&) {
    // No thread to spare: load_textures decodes them itself.
  }
}

bool PreparedImages::done() const {
  // With nothing pending there is nothing to wait for.
  return !pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<DecodedImage> PreparedImages::take(const std::string& file) {
  if (pending_.valid()) {
    try {
      // Blocks until the decoding thread has finished; afterwards pending_ is empty and later
      // calls read images_ only.
      images_ = pending_.get();
    } catch (const std::exception&) {
      // Out of memory on the way: what is missing is decoded again when it is loaded.
    }
  }
  auto it = images_.find(file);
  if (it == images_.end()) return std::nullopt;
  DecodedImage image = std::move(it->second);
  // Erased so each file is handed out once; a second take of it returns nothing.
  images_.erase(it);
  return image;
}

Textures load_textures(fw::Context& ctx, PreparedImages* prepared) {
  Textures made;
  // The cover size comes only from prepared, so without it the key art is decoded at full size.
  const std::optional<PixelSize> cover = prepared ? prepared->key_cover() : std::nullopt;
  for (const TextureFile& t : texture_files(ctx.pixels_per_point())) {
    std::optional<DecodedImage> taken = prepared ? prepared->take(t.file) : std::nullopt;
    // Anything not decoded ahead, or lost to the exception in take, is decoded here on the window
    // thread.
    DecodedImage decoded = taken ? std::move(*taken) : decode_file(t, cover);
    fw::TextureOptions options;
    options.filter = t.filter;
    options.square = decoded.square;
    made.*t.member = texture_from_image(ctx, t.name, std::move(decoded.image), options);
  }
  return made;
}

}  // namespace q472
