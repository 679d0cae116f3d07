// The baked font atlas: what it keeps once built, and when two font definitions are the same.
#include <gtest/gtest.h>

#include <imgui.h>

#include "window/app.h"
#include "window/fonts.h"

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
