/*
 * Turns encoded images into RGBA pixels and scales them down. fit_texture_side caps the larger
 * side with a triangle filter. fit_cover shrinks an image to the least size that still covers a
 * target, making each output pixel the mean of its source area. decode_covering chains the two: it
 * tries a JPEG decode at reduced size first, falls back to a full decode, and lets fit_cover trim
 * either result. Neither scaler ever enlarges an image.
 */
#include "window/framework/images.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace q472 {

RgbaImage decode_or_blank(std::span<const unsigned char> bytes) {
  if (auto img = decode_image(bytes)) return std::move(*img);
  return RgbaImage{1, 1, {0, 0, 0, 0}};
}

RgbaImage fit_texture_side(RgbaImage image, int max_side) {
  const int m = std::max(image.width, image.height);
  // A max_side of 0 or less means no cap. For example, 4000 x 1000 with max_side 2048 gives scale
  // 0.512 and an output of 2048 x 512.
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
  // Output pixel i spans [i * step, (i + 1) * step) in source pixels. Each weight is the covered
  // length divided by step, so the weights sum to 1. For example, 5 to 2 gives step 2.5: weights
  // 0.4, 0.4, 0.2 from pixel 0, and 0.2, 0.4, 0.4 from pixel 2.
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
}  // namespace

RgbaImage decode_covering(std::span<const unsigned char> bytes, PixelSize cover) {
  if (cover.width > 0 && cover.height > 0)
    if (auto image = decode_jpeg_covering(bytes, cover.width, cover.height)) return fit_cover(std::move(*image), cover);
  return fit_cover(decode_or_blank(bytes), cover);
}

RgbaImage fit_cover(RgbaImage image, PixelSize cover) {
  if (cover.width <= 0 || cover.height <= 0 || image.width <= 0 || image.height <= 0) return image;
  const double scale = std::max(static_cast<double>(cover.width) / image.width,
                                static_cast<double>(cover.height) / image.height);
  // Taking the larger ratio makes both sides reach the cover. At 1 or more the image is already no
  // larger than needed and is returned unchanged. For example, 3000 x 1000 for a cover of 1280 x
  // 720 takes 0.72 over 0.427, giving 2160 x 720.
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
  // The source rows under this output row are first summed with their weights into row, which
  // holds a full source width of floats. Each output pixel then sums its taps from row, channel by
  // channel, and rounds the result into 0 to 255.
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
