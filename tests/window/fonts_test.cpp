// The baked font atlas: what it keeps once built, and when two font definitions are the same.
#include <gtest/gtest.h>

#include <imgui.h>

#include "window/app/app.h"
#include "window/framework/fallback_font.h"
#include "window/framework/fonts.h"
#include "window/frame_fixture.h"
#include "window/framework/kit.h"

using namespace q472;

TEST(FontAtlas, KeepsPixelsAndGlyphsButNotWhatTheyWereBakedFrom) {
  ImGuiContext* imgui = ImGui::CreateContext();
  const fw::FontDefinitions defs = launcher_font_definitions();
  ImFontAtlas atlas;
  for (int round = 0; round < 2; ++round) {  // a second bake clears the first
    const fw::FontSet set = fw::build_fonts(atlas, defs, 1.0f);
    ASSERT_TRUE(set.default_font);
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_TRUE(atlas.ConfigData.empty());
    EXPECT_TRUE(atlas.TexPixelsAlpha8);
    EXPECT_FALSE(atlas.TexPixelsRGBA32);
    EXPECT_GT(set.default_font->Glyphs.Size, 90);
    EXPECT_TRUE(set.default_font->FindGlyphNoFallback(U'A'));
  }
  atlas.Clear();
  // The built-in bytes were lent to the atlas, never handed over: still there to bake from.
  ImFontAtlas again;
  const fw::FontSet set = fw::build_fonts(again, defs, 2.0f);
  ASSERT_TRUE(set.default_font);
  EXPECT_TRUE(set.default_font->FindGlyphNoFallback(U'A'));
  ImGui::DestroyContext(imgui);
}

TEST(FontAtlas, SameDefinitionsAreTheSameFontsInTheSameFamilies) {
  const fw::FontDefinitions a = launcher_font_definitions();
  EXPECT_TRUE(fw::same_definitions(a, launcher_font_definitions()));
  fw::FontDefinitions other_family = a;
  other_family.families["inter"].push_back("symbols");
  EXPECT_FALSE(fw::same_definitions(a, other_family));
  fw::FontDefinitions fewer_fonts = a;
  fewer_fonts.fonts.pop_back();
  EXPECT_FALSE(fw::same_definitions(a, fewer_fonts));
  EXPECT_FALSE(fw::same_definitions(a, fw::default_font_definitions()));
}

// Letters the built-in fonts lack: noted while a text is laid out, then found in the
// system's fonts and baked, for those letters only; plain Latin asks for nothing.
TEST(FallbackFonts, LettersOfThreeScriptsComeFromTheSystemOnceShown) {
  auto ctx = window_test::make_context();
  fw::FallbackFonts fallback;
  const std::string world = "游戏 Παιχνίδια Игры";
  ctx->frame(1.0, [&] { fw::note_missing_glyphs("Plain Latin text, café"); });
  EXPECT_FALSE(fallback.take_definitions(launcher_font_definitions())) << "a Latin text asked for system fonts";

  auto drawable = [&] {
    bool all = true;
    ctx->frame(2.0, [&] {
      const ImFont* font = fw::font_for(fw::kProportional, 16);
      for (char32_t c : fw::code_points(world))
        if (c != U' ' && !font->FindGlyphNoFallback(static_cast<ImWchar>(c))) all = false;
    });
    return all;
  };
  ASSERT_FALSE(drawable()) << "the built-in fonts already hold these letters: nothing left to test";
  ctx->frame(3.0, [&] { layout_text(world, fw::kProportional, 16, IM_COL32_WHITE, 0); });
  auto defs = fallback.take_definitions(launcher_font_definitions());
  if (!defs) GTEST_SKIP() << "the system has no font for these scripts (scripts/setup installs them)";
  // Only the letters asked for are baked from the system's fonts.
  std::size_t baked = 0;
  for (const auto& f : defs->fonts)
    if (f.owner) baked += (f.ranges.size() - 1) / 2;
  EXPECT_LE(baked, fw::code_points(world).size());
  EXPECT_EQ(defs->families.at(fw::kProportional).back().rfind("system-", 0), 0u);
  ctx->set_fonts(*defs);
  EXPECT_TRUE(drawable());
  // Each letter is looked for once: the same text asks for nothing more.
  ctx->frame(4.0, [&] { layout_text(world, fw::kProportional, 16, IM_COL32_WHITE, 0); });
  EXPECT_FALSE(fallback.take_definitions(launcher_font_definitions()));
}

// The mark of a broken sequence is not baked up front (it would give each of the baked
// fonts a lookup table of 64 Ki letters); a text that shows one bakes it like any letter
// the built-in fonts lack.
TEST(FallbackFonts, TheMarkOfABrokenSequenceComesOnceShown) {
  auto ctx = window_test::make_context();
  ctx->frame(1.0, [&] {
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts) EXPECT_LT(font->IndexLookup.Size, 0x3000);
  });
  fw::FallbackFonts fallback;
  const std::string broken = "Q472 \xff saved";
  ctx->frame(2.0, [&] { layout_text(broken, fw::kProportional, 16, IM_COL32_WHITE, 0); });
  auto defs = fallback.take_definitions(launcher_font_definitions());
  if (!defs) GTEST_SKIP() << "the system has no font with U+FFFD";
  ctx->set_fonts(*defs);
  ctx->frame(3.0, [&] { EXPECT_TRUE(fw::font_for(fw::kProportional, 16)->FindGlyphNoFallback(0xFFFD)); });
}

// The symbol font's less common blocks are baked once a text shows one of their
// letters, from the built-in font itself (no system font asked), in the symbol font's
// own place in the families.
TEST(FallbackFonts, ASymbolIsBakedFromTheBuiltInFontOnceShown) {
  auto ctx = window_test::make_context();
  static int lookups = 0;
  fw::FallbackFonts fallback([](const std::vector<char32_t>&) {
    ++lookups;
    return std::vector<std::pair<std::string, int>>();
  });
  const std::string stars = "\xe2\x98\x85 Q472 \xe2\x9c\x93";  // U+2605, U+2713
  ctx->frame(1.0, [&] {
    const ImFont* font = fw::font_for(fw::kProportional, 16);
    EXPECT_TRUE(font->FindGlyphNoFallback(0x2192)) << "the screens' own arrow is baked up front";
    EXPECT_FALSE(font->FindGlyphNoFallback(0x2605));
  });
  ctx->frame(2.0, [&] { layout_text(stars, fw::kProportional, 16, IM_COL32_WHITE, 0); });
  auto defs = fallback.take_definitions(launcher_font_definitions());
  ASSERT_TRUE(defs);
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(defs->families, launcher_font_definitions().families);
  ctx->set_fonts(*defs);
  ctx->frame(3.0, [&] {
    for (float size : {13.0f, 34.0f}) {
      const ImFont* font = fw::font_for(fw::kMonospace, size);
      EXPECT_TRUE(font->FindGlyphNoFallback(0x2605)) << size;
      EXPECT_TRUE(font->FindGlyphNoFallback(0x2713)) << size;
      EXPECT_TRUE(font->FindGlyphNoFallback(0x2192)) << size;
    }
  });
  ctx->frame(4.0, [&] { layout_text(stars, fw::kProportional, 16, IM_COL32_WHITE, 0); });
  EXPECT_FALSE(fallback.take_definitions(launcher_font_definitions()));
}
