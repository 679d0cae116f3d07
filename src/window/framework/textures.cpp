#include "window/framework/textures.h"

#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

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
}  // namespace

fw::RgbaImage fit_cover(fw::RgbaImage image, PixelSize cover) {
  if (cover.width <= 0 || cover.height <= 0 || image.width <= 0 || image.height <= 0) return image;
  const double scale = std::max(static_cast<double>(cover.width) / image.width,
                                static_cast<double>(cover.height) / image.height);
  if (scale >= 1.0) return image;
  // Rounded up, so that the copy never falls short of the size it covers.
  const int nw = std::clamp(static_cast<int>(std::ceil(scale * image.width - 1e-6)), cover.width, image.width);
  const int nh = std::clamp(static_cast<int>(std::ceil(scale * image.height - 1e-6)), cover.height, image.height);
  if (nw == image.width && nh == image.height) return image;
  fw::RgbaImage out;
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

fw::TextureHandle texture_from_image(fw::Context& ctx, const std::string& name, fw::RgbaImage image,
                                     fw::TextureOptions options) {
  const fw::RgbaImage img = fit_texture_side(std::move(image), ctx.max_texture_side());
  return ctx.load_texture(name, img, options);
}

const char* logo_file_for(float pixels_per_point) {
  return pixels_per_point > 1.25f ? "assets/textures/logo_1024.png" : "assets/textures/logo_512.png";
}

namespace {

struct TextureFile {
  const char* name;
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
  return bytes ? *bytes : std::span<const unsigned char>{};
}

fw::RgbaImage decode_file(const TextureFile& t, std::optional<PixelSize> cover,
                          const ImageDecode& decode = decode_or_blank) {
  fw::RgbaImage image = decode(builtin_bytes(t.file));
  return t.covers && cover ? fit_cover(std::move(image), *cover) : image;
}

}  // namespace

PreparedImages::~PreparedImages() {
  if (thread_.joinable()) thread_.join();
}

void PreparedImages::start(float pixels_per_point, std::optional<PixelSize> key_cover,
                           std::function<void()> done_wake, ImageDecode decode) {
  if (pending_.valid()) return;
  key_cover_ = key_cover;
  std::packaged_task<std::map<std::string, fw::RgbaImage>()> task(
      [files = texture_files(pixels_per_point), key_cover, decode = std::move(decode)] {
        std::map<std::string, fw::RgbaImage> decoded;
        for (const TextureFile& t : files) decoded.emplace(t.file, decode_file(t, key_cover, decode));
        return decoded;
      });
  auto decoded = task.get_future();
  try {
    // The wake comes once the images can be taken.
    thread_ = std::thread([task = std::move(task), wake = std::move(done_wake)]() mutable {
      task();
      if (wake) wake();
    });
    pending_ = std::move(decoded);
  } catch (const std::system_error&) {
    // No thread to spare: load_textures decodes them itself.
  }
}

bool PreparedImages::done() const {
  return !pending_.valid() || pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<fw::RgbaImage> PreparedImages::take(const std::string& file) {
  if (pending_.valid()) {
    try {
      images_ = pending_.get();
    } catch (const std::exception&) {
      // Out of memory on the way: what is missing is decoded again when it is loaded.
    }
  }
  auto it = images_.find(file);
  if (it == images_.end()) return std::nullopt;
  fw::RgbaImage image = std::move(it->second);
  images_.erase(it);
  return image;
}

Textures load_textures(fw::Context& ctx, PreparedImages* prepared) {
  Textures made;
  const std::optional<PixelSize> cover = prepared ? prepared->key_cover() : std::nullopt;
  for (const TextureFile& t : texture_files(ctx.pixels_per_point())) {
    std::optional<fw::RgbaImage> image = prepared ? prepared->take(t.file) : std::nullopt;
    made.*t.member = texture_from_image(ctx, t.name, image ? std::move(*image) : decode_file(t, cover), {t.filter});
  }
  return made;
}
