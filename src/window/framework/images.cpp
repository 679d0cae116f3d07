#include "window/framework/images.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace q472 {

RgbaImage decode_or_blank(std::span<const unsigned char> bytes) {
  if (auto img = decode_image(bytes)) return std::move(*img);
  return RgbaImage{1, 1, {0, 0, 0, 0}};
}

RgbaImage fit_texture_side(RgbaImage image, int max_side) {
  const int m = std::max(image.width, image.height);
  if (max_side <= 0 || max_side >= m) return image;
  const float scale = static_cast<float>(max_side) / static_cast<float>(m);
  const int nw = std::max(1, static_cast<int>(scale * static_cast<float>(image.width)));
  const int nh = std::max(1, static_cast<int>(scale * static_cast<float>(image.height)));
  if (nw == image.width && nh == image.height) return image;
  RgbaImage out;
  out.width = nw;
  out.height = nh;
  out.pixels.resize(static_cast<std::size_t>(nw) * nh * 4);
  stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, 0, out.pixels.data(), nw, nh, 0, 4,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

namespace {
// The source pixels one side's output pixel stands for: from `first` on, each weighted
// by the share of the output's span it covers.
struct AreaTaps {
  int first = 0;
  std::vector<float> weights;
};

std::vector<AreaTaps> area_taps(int from, int to) {
  std::vector<AreaTaps> taps(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double begin = i * step, end = (i + 1) * step;
    AreaTaps& t = taps[static_cast<std::size_t>(i)];
    t.first = static_cast<int>(begin);
    for (int s = t.first; s < from && s < end; ++s) {
      const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      if (covered > 0) t.weights.push_back(static_cast<float>(covered / step));
    }
  }
  return taps;
}
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool warned = false;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// A warning means damaged data, which the library fills with grey: not taken.
void jpeg_note(j_common_ptr info, int level) {
  if (level < 0) reinterpret_cast<JpegError*>(info->err)->warned = true;
}

// Decodes a JPEG into RGBA at the smallest scale of n/8 whose size still covers `cover`
// (the decoder's own scaling, which skips most of the work of the full size). False on
// any error or warning. Errors come by longjmp, so this frame holds nothing with a
// destructor: the image lives in the caller's.
bool decode_jpeg_covering(std::span<const unsigned char> bytes, PixelSize cover, RgbaImage& out) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 ||
      bytes.size() > std::numeric_limits<unsigned long>::max())
    return false;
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
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > static_cast<unsigned>(kMaxImageSide) ||
      info.image_height > static_cast<unsigned>(kMaxImageSide)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_EXT_RGBA;
  info.scale_denom = 8;
  for (info.scale_num = 1; info.scale_num < 8; ++info.scale_num) {
    jpeg_calc_output_dimensions(&info);
    if (info.output_width >= static_cast<unsigned>(cover.width) &&
        info.output_height >= static_cast<unsigned>(cover.height))
      break;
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

RgbaImage decode_covering(std::span<const unsigned char> bytes, PixelSize cover) {
  RgbaImage image;
  if (cover.width > 0 && cover.height > 0 && decode_jpeg_covering(bytes, cover, image))
    return fit_cover(std::move(image), cover);
  return fit_cover(decode_or_blank(bytes), cover);
}

RgbaImage fit_cover(RgbaImage image, PixelSize cover) {
  if (cover.width <= 0 || cover.height <= 0 || image.width <= 0 || image.height <= 0) return image;
  const double scale = std::max(static_cast<double>(cover.width) / image.width,
                                static_cast<double>(cover.height) / image.height);
  if (scale >= 1.0) return image;
  // Rounded up, so that the copy never falls short of the size it covers.
  const int nw = std::clamp(static_cast<int>(std::ceil(scale * image.width - 1e-6)), cover.width, image.width);
  const int nh = std::clamp(static_cast<int>(std::ceil(scale * image.height - 1e-6)), cover.height, image.height);
  if (nw == image.width && nh == image.height) return image;
  RgbaImage out;
  out.width = nw;
  out.height = nh;
  out.pixels.resize(static_cast<std::size_t>(nw) * nh * 4);
  // Each output pixel is the mean of the source area it stands for, of the encoded
  // values as the GPU's own filtering takes them; one output row is summed at a time.
  const std::vector<AreaTaps> across = area_taps(image.width, nw), down = area_taps(image.height, nh);
  const std::size_t source_row = static_cast<std::size_t>(image.width) * 4;
  std::vector<float> row(source_row);
  std::uint8_t* target = out.pixels.data();
  for (const AreaTaps& d : down) {
    std::fill(row.begin(), row.end(), 0.0f);
    for (std::size_t j = 0; j < d.weights.size(); ++j) {
      const std::uint8_t* src = image.pixels.data() + (static_cast<std::size_t>(d.first) + j) * source_row;
      const float w = d.weights[j];
      for (std::size_t k = 0; k < source_row; ++k) row[k] += w * static_cast<float>(src[k]);
    }
    for (const AreaTaps& a : across) {
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (std::size_t j = 0; j < a.weights.size(); ++j)
          sum += a.weights[j] * row[(static_cast<std::size_t>(a.first) + j) * 4 + static_cast<std::size_t>(c)];
        *target++ = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
    }
  }
  return out;
}

}  // namespace q472
