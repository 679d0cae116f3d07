#include "window/textures.h"

#include <stb_image.h>
#include <stb_image_resize.h>

#include "core/embedded.h"

fw::RgbaImage decode_or_blank(std::span<const unsigned char> bytes) {
  if (auto img = decode_image(bytes)) return std::move(*img);
  return fw::RgbaImage{1, 1, {0, 0, 0, 0}};
}

fw::RgbaImage fit_texture_side(fw::RgbaImage image, int max_side) {
  const int m = std::max(image.width, image.height);
  if (max_side <= 0 || max_side >= m) return image;
  const float scale = static_cast<float>(max_side) / static_cast<float>(m);
  const int nw = std::max(1, static_cast<int>(scale * static_cast<float>(image.width)));
  const int nh = std::max(1, static_cast<int>(scale * static_cast<float>(image.height)));
  if (nw == image.width && nh == image.height) return image;
  fw::RgbaImage out;
  out.width = nw;
  out.height = nh;
  out.pixels.resize(static_cast<std::size_t>(nw) * nh * 4);
  stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, 0, out.pixels.data(), nw, nh, 0, 4,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

fw::TextureHandle texture_from_bytes(fw::Context& ctx, const std::string& name,
                                     std::span<const unsigned char> bytes, fw::TextureOptions options) {
  fw::RgbaImage img = fit_texture_side(decode_or_blank(bytes), ctx.max_texture_side());
  return ctx.load_texture(name, img, options);
}

const char* logo_file_for(float pixels_per_point) {
  return pixels_per_point > 1.25f ? "assets/textures/logo_1024.png" : "assets/textures/logo_512.png";
}

Textures load_textures(fw::Context& ctx) {
  auto load = [&](const char* name, const std::string& file, fw::Filter filter) {
    auto bytes = embedded_file(file);
    return texture_from_bytes(ctx, name, bytes ? *bytes : std::span<const unsigned char>{}, {filter});
  };
  auto pixel = [&](const char* name) { return load(name, std::string("assets/textures/") + name + ".png", fw::Filter::Nearest); };
  Textures t;
  t.key = load("key", "assets/textures/key.jpg", fw::Filter::Linear);
  t.logo = load("logo", logo_file_for(ctx.pixels_per_point()), fw::Filter::Nearest);
  t.play_n = pixel("play_n");
  t.play_h = pixel("play_h");
  t.play_p = pixel("play_p");
  t.play_d = pixel("play_d");
  t.card = pixel("card");
  t.gear = pixel("gear");
  t.panel = pixel("panel");
  t.account = pixel("account");
  t.bar = pixel("bar");
  t.fill = pixel("fill");
  t.win_min = pixel("win_min");
  t.win_min_h = pixel("win_min_h");
  t.win_close = pixel("win_close");
  t.win_close_h = pixel("win_close_h");
  return t;
}
