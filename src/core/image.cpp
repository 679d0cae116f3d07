#include "core/image.h"

#include <stb_image.h>

#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <limits>
#include <utility>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace q472 {

std::optional<RgbaImage> decode_image(std::span<const unsigned char> bytes, int max_side) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  const int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  // The header first: the size it claims decides whether the pixels are worth decoding.
  if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &channels)) return std::nullopt;
  if (w <= 0 || h <= 0 || w > max_side || h > max_side) return std::nullopt;
  unsigned char* data = stbi_load_from_memory(bytes.data(), size, &w, &h, &channels, 4);
  if (!data) return std::nullopt;
  if (w <= 0 || h <= 0 || w > max_side || h > max_side) {
    stbi_image_free(data);
    return std::nullopt;
  }
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.assign(data, data + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(data);
  return img;
}

namespace {
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool warned = false;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Warnings are about damaged data (a truncated file decodes with grey at its end):
// such a picture is not taken. The library's messages are not printed.
void jpeg_note(j_common_ptr info, int level) {
  if (level < 0) reinterpret_cast<JpegError*>(info->err)->warned = true;
}

bool is_jpeg(std::span<const unsigned char> bytes) { return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

// Decodes into `out` in the given byte order, at the smallest scale of n/8 whose size
// still covers `cover_w` x `cover_h` (the decoder's own scaling skips most of the work
// of the full size; 0 x 0 is the full size); false on any error or warning. The library
// reports errors by longjmp, so this frame holds nothing with a destructor: the image
// lives in the caller's.
bool decode_jpeg_into(std::span<const unsigned char> bytes, int max_side, J_COLOR_SPACE order, int cover_w,
                      int cover_h, RgbaImage& out) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = jpeg_fail;
  error.mgr.emit_message = jpeg_note;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > static_cast<unsigned>(max_side) ||
      info.image_height > static_cast<unsigned>(max_side)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = order;
  if (cover_w > 0 && cover_h > 0) {
    info.scale_denom = 8;
    for (info.scale_num = 1; info.scale_num < 8; ++info.scale_num) {
      jpeg_calc_output_dimensions(&info);
      if (info.output_width >= static_cast<unsigned>(cover_w) && info.output_height >= static_cast<unsigned>(cover_h))
        break;
    }
  }
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  const std::size_t row = static_cast<std::size_t>(out.width) * 4;
  out.pixels.resize(row * static_cast<std::size_t>(out.height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {out.pixels.data() + row * info.output_scanline};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return !error.warned;
}
}  // namespace

std::optional<RgbaImage> decode_jpeg_bgra(std::span<const unsigned char> bytes, int max_side) {
  if (!is_jpeg(bytes) || bytes.size() > std::numeric_limits<unsigned long>::max()) return std::nullopt;
  RgbaImage img;
  if (!decode_jpeg_into(bytes, max_side, JCS_EXT_BGRA, 0, 0, img)) return std::nullopt;
  return img;
}

std::optional<RgbaImage> decode_jpeg_covering(std::span<const unsigned char> bytes, int cover_width,
                                              int cover_height) {
  if (!is_jpeg(bytes) || bytes.size() > std::numeric_limits<unsigned long>::max()) return std::nullopt;
  RgbaImage img;
  if (!decode_jpeg_into(bytes, kMaxImageSide, JCS_EXT_RGBA, cover_width, cover_height, img)) return std::nullopt;
  return img;
}

void swap_red_blue(RgbaImage& image) {
  auto& p = image.pixels;
  for (std::size_t i = 0; i + 3 < p.size(); i += 4) std::swap(p[i], p[i + 2]);
}

int square_side(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return 1;
  // Every place where a colour changes, across a row or from one row to the next,
  // must fall on a square's edge.
  unsigned edges = static_cast<unsigned>(image.width) | static_cast<unsigned>(image.height);
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  const std::uint8_t* p = image.pixels.data();
  for (int y = 0; y < image.height && (edges & 1) == 0; ++y) {
    const std::uint8_t* line = p + row * static_cast<std::size_t>(y);
    if (y > 0 && std::memcmp(line, line - row, row) != 0) edges |= static_cast<unsigned>(y);
    for (int x = 1; x < image.width; ++x)
      if (std::memcmp(line + x * 4, line + (x - 1) * 4, 4) != 0) edges |= static_cast<unsigned>(x);
  }
  return static_cast<int>(edges & (~edges + 1));  // the lowest set bit
}

RgbaImage one_pixel_a_square(const RgbaImage& image, int side) {
  if (side <= 1) return image;
  RgbaImage out;
  out.width = image.width / side;
  out.height = image.height / side;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  std::uint8_t* to = out.pixels.data();
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* line = image.pixels.data() + row * static_cast<std::size_t>(y) * static_cast<std::size_t>(side);
    for (int x = 0; x < out.width; ++x, to += 4) std::memcpy(to, line + static_cast<std::size_t>(x) * side * 4, 4);
  }
  return out;
}

}  // namespace q472
