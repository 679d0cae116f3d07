/*
 * Turns the built-in logo PNG into a one-image ICO file. icon_from_png decodes the PNG, and
 * fit_nearest scales it, up or down, so that its longer side is 256 with the aspect kept. ico_file
 * then encodes the result back to PNG with stb_image_write and puts the 22-byte ICO directory in
 * front of it, pointing at that PNG.
 */
#include "install/icon.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace q472 {

RgbaImage fit_nearest(const RgbaImage& image, int max_side) {
  if (image.width <= 0 || image.height <= 0) return image;
  // The smaller ratio makes the longer side equal max_side: 512 x 300 with max_side 256 gives
  // scale 0.5, so 256 x 150; 128 x 64 gives scale 2, so 256 x 128.
  const double scale = std::min(static_cast<double>(max_side) / image.width,
                                static_cast<double>(max_side) / image.height);
  const int w = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  if (w == image.width && h == image.height) return image;

  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    // The source pixel under the centre of the target pixel.
    const int sy = std::min(image.height - 1, static_cast<int>((y + 0.5) * image.height / h));
    for (int x = 0; x < w; ++x) {
      const int sx = std::min(image.width - 1, static_cast<int>((x + 0.5) * image.width / w));
      const auto* src = &image.pixels[(static_cast<std::size_t>(sy) * image.width + sx) * 4];
      std::copy(src, src + 4, &out.pixels[(static_cast<std::size_t>(y) * w + x) * 4]);
    }
  }
  return out;
}

namespace {
// Little-endian byte order, which is how ICO header fields are stored.
void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
// Callback for stbi_write_png_to_func: each chunk of PNG bytes is appended to the std::string
// passed as context.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}
}  // namespace

std::optional<std::string> ico_file(const RgbaImage& image) {
  if (image.width < 1 || image.height < 1 || image.width > 256 || image.height > 256) return std::nullopt;
  // A pixel buffer of any other length does not match width x height RGBA, so it is refused before
  // the PNG writer reads it.
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) return std::nullopt;
  std::string png;
  if (!stbi_write_png_to_func(append_bytes, &png, image.width, image.height, 4, image.pixels.data(),
                              image.width * 4))
    return std::nullopt;

  // A 6-byte ICONDIR plus one 16-byte ICONDIRENTRY; the PNG starts right after them at offset 22,
  // which the entry's last field records.
  constexpr std::uint32_t kHeaderSize = 6 + 16;
  std::string out;
  out.reserve(kHeaderSize + png.size());
  // ICONDIR: reserved, type 1 (icon), one image.
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  // ICONDIRENTRY: a side of 256 is written as 0.
  out += static_cast<char>(image.width & 0xff);
  out += static_cast<char>(image.height & 0xff);
  out += '\0';  // no palette
  out += '\0';  // reserved
  put16(out, 1);   // colour planes
  put16(out, 32);  // bits per pixel
  put32(out, static_cast<std::uint32_t>(png.size()));
  put32(out, kHeaderSize);
  out += png;
  return out;
}

std::optional<std::string> icon_from_png(std::span<const unsigned char> png) {
  auto image = decode_image(png);
  if (!image) return std::nullopt;
  return ico_file(fit_nearest(*image, 256));
}

}  // namespace q472
