// The built-in images and texture_from_bytes: sizes, filtering, damaged bytes and the
// scale-down to the renderer's limit.
#include <gtest/gtest.h>

#include "core/embedded.h"
#include "frame_fixture.h"
#include "window/textures.h"

using namespace window_test;

TEST(Textures, SixteenBuiltInImagesAtTheirSizesAndFilters) {
  auto ctx = make_context();
  const Textures t = load_textures(*ctx);
  struct Row {
    const fw::TextureHandle& tex;
    const char* name;
    int w, h;
  };
  const Row rows[] = {
      {t.key, "key", 2560, 1440},       {t.logo, "logo", 512, 512},         {t.play_n, "play_n", 160, 44},
      {t.play_h, "play_h", 160, 44},    {t.play_p, "play_p", 160, 44},      {t.play_d, "play_d", 160, 44},
      {t.card, "card", 48, 48},         {t.gear, "gear", 22, 22},           {t.panel, "panel", 72, 72},
      {t.account, "account", 48, 18},   {t.bar, "bar", 32, 12},             {t.fill, "fill", 8, 4},
      {t.win_min, "win_min", 22, 22},   {t.win_min_h, "win_min_h", 22, 22}, {t.win_close, "win_close", 22, 22},
      {t.win_close_h, "win_close_h", 22, 22},
  };
  ASSERT_EQ(ctx->textures_made.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    const Row& r = rows[i];
    ASSERT_TRUE(r.tex) << r.name;
    EXPECT_EQ(ctx->textures_made[i], r.tex) << "load order " << r.name;
    EXPECT_EQ(r.tex->name, r.name);
    EXPECT_EQ(r.tex->width, r.w) << r.name;
    EXPECT_EQ(r.tex->height, r.h) << r.name;
    EXPECT_EQ(r.tex->options.filter, i == 0 ? fw::Filter::Linear : fw::Filter::Nearest) << r.name;
  }
}

TEST(Textures, LogoByPixelsPerPoint) {
  EXPECT_STREQ(logo_file_for(1.0f), "assets/textures/logo_512.png");
  EXPECT_STREQ(logo_file_for(1.25f), "assets/textures/logo_512.png");
  EXPECT_STREQ(logo_file_for(1.26f), "assets/textures/logo_1024.png");
  auto ctx = make_context(ImVec2(1280, 720), 1.26f);
  EXPECT_EQ(load_textures(*ctx).logo->width, 1024);
}

TEST(Textures, BuiltInPngsAreEightBitRgba) {
  for (const std::string& name : embedded_names()) {
    if (name.rfind("assets/textures/", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".png") continue;
    auto bytes = *embedded_file(name);
    ASSERT_GT(bytes.size(), 26u) << name;
    EXPECT_EQ(bytes[24], 8) << name << ": bit depth";
    EXPECT_EQ(bytes[25], 6) << name << ": colour type RGBA";
  }
}

TEST(Textures, DamagedBytesGiveATransparentPixel) {
  auto ctx = make_context();
  const std::string junk = "\x89PNG but not really";
  auto tex = texture_from_bytes(*ctx, "card", std::span(reinterpret_cast<const unsigned char*>(junk.data()), junk.size()),
                                {fw::Filter::Nearest});
  EXPECT_EQ(tex->name, "card");
  EXPECT_EQ(tex->width, 1);
  EXPECT_EQ(tex->height, 1);
  const fw::RgbaImage img = decode_or_blank({});
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Textures, KeyArtScaledToTheRendererLimit) {
  auto bytes = *embedded_file("assets/textures/key.jpg");
  {
    auto ctx = make_context(ImVec2(1280, 720), 1.0f, 2048);
    auto tex = texture_from_bytes(*ctx, "key", bytes, {});
    EXPECT_EQ(tex->width, 2048);
    EXPECT_EQ(tex->height, 1152);
  }
  {
    auto ctx = make_context(ImVec2(1280, 720), 1.0f, 8192);
    auto tex = texture_from_bytes(*ctx, "key", bytes, {});
    EXPECT_EQ(tex->width, 2560);
    EXPECT_EQ(tex->height, 1440);
  }
  // Unchanged pixels when no scaling is needed; a scaled flat image keeps its colour.
  fw::RgbaImage flat{300, 100, std::vector<std::uint8_t>(300 * 100 * 4, 200)};
  const fw::RgbaImage same = fit_texture_side(flat, 300);
  EXPECT_EQ(same.pixels, flat.pixels);
  const fw::RgbaImage small = fit_texture_side(flat, 150);
  EXPECT_EQ(small.width, 150);
  EXPECT_EQ(small.height, 50);
  for (auto b : small.pixels) ASSERT_EQ(b, 200);
}

TEST(Textures, ImagesDecodedAheadMakeTheSameTexturesAndAreTakenOnce) {
  auto ctx = make_context();
  PreparedImages prepared;
  prepared.start(1.0f);
  const Textures t = load_textures(*ctx, &prepared);
  ASSERT_EQ(ctx->textures_made.size(), 16u);
  EXPECT_EQ(t.key->name, "key");
  EXPECT_EQ(t.key->width, 2560);
  EXPECT_EQ(t.key->height, 1440);
  EXPECT_EQ(t.key->options.filter, fw::Filter::Linear);
  EXPECT_EQ(t.win_close_h->width, 22);
  EXPECT_FALSE(prepared.take("assets/textures/key.jpg")) << "each image is handed out once";

  // Decoded ahead for another display: the logo it lacks is decoded when it is loaded.
  auto ctx2 = make_context(ImVec2(1280, 720), 1.0f);
  PreparedImages other;
  other.start(2.0f);
  EXPECT_EQ(load_textures(*ctx2, &other).logo->width, 512);
  EXPECT_TRUE(other.take("assets/textures/logo_1024.png"));
}
