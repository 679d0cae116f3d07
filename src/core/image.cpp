#include "core/image.h"

#include <stb_image.h>

#include <limits>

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
