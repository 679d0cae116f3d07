// install_launcher and its helpers, run in this process against the stand-ins.
#include "install/install.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdint>

#include "config/config.h"
#include "core/embedded.h"
#include "install/icon.h"
#include "install/standin_env.h"
#include "support/test_support.h"

using namespace q472;

namespace {

namespace fs = std::filesystem;
using install_test::kValueOrder;
using install_test::StandinEnv;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(PsQuote, DoublesEveryQuoteThatEndsAPowerShellString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:/Games/Q472", "C:/Games/Q472"},
      {"/home/bob/Bob's Games", "/home/bob/Bob''s Games"},
      {"a''b", "a''''b"},
      {"x\u2018y", "x\u2018\u2018y"},
      {"x\u2019y", "x\u2019\u2019y"},
      {"x\u201Ay", "x\u201A\u201Ay"},
      {"x\u201By", "x\u201B\u201By"},
      {"\u2019'", "\u2019\u2019''"},
      // Neighbours of the four quotes and double quotes are left alone.
      {"x\u2017\u201C\"y", "x\u2017\u201C\"y"},
      {"Bj\u00f6rk \u00e9t\u00e9", "Bj\u00f6rk \u00e9t\u00e9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ps_quote(fs::path(in)), want) << in;
}

TEST(PsQuote, InvalidUtf8BecomesReplacementCharacter) {
  // The 0xff byte is not valid UTF-8 and becomes U+FFFD (EF BF BD), and the apostrophe after it is
  // still doubled.
  EXPECT_EQ(ps_quote(fs::path(std::string("a\xff'b"))), "a\xEF\xBF\xBD''b");
}

// Values up to 0x7fffffff print in decimal; from 0x80000000 up they print as lowercase hex with a
// 0x prefix, e.g. 0xC0000005 gives "0xc0000005".
TEST(ExitCodeText, DecimalUnlessTheTopBitIsSet) {
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  EXPECT_EQ(exit_code_text(255), "exit code: 255");
  EXPECT_EQ(exit_code_text(0x7fffffff), "exit code: 2147483647");
  EXPECT_EQ(exit_code_text(0x80000000u), "exit code: 0x80000000");
  EXPECT_EQ(exit_code_text(0xC0000005u), "exit code: 0xc0000005");
}

TEST(RunHidden, ReportsExitCodesAndStartFailures) {
  EXPECT_TRUE(run_hidden("true", {}).has_value());
  auto failed = run_hidden("sh", {"-c", "exit 3"});
  ASSERT_FALSE(failed.has_value());
  // A nonzero exit becomes "<program> failed (" followed by the exit_code_text result and ")".
  EXPECT_EQ(failed.error(), "sh failed (exit code: 3)");
  // Arguments arrive one by one, blanks and quotes untouched.
  TempDir tmp;
  auto out = tmp / "args";
  // With sh -c, $0 is the output path and "$@" is the rest, so the file shows each argument as
  // received: the blank inside "a b" and the literal quotes stay, and the empty argument still
  // takes a slot, giving the final "||".
  ASSERT_TRUE(run_hidden("sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "'q'", ""}));
  EXPECT_EQ(read_file(out), "a b|'q'||");
  auto missing = run_hidden("q472-no-such-program", {});
  ASSERT_FALSE(missing.has_value());
  // A program that cannot be started reports only the system's error text, with no program name in
  // front.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Fills byte i with the low 8 bits of i*7+3, so neighbouring bytes differ and any resampling or
// reordering shows up in pixel comparisons.
RgbaImage solid(int w, int h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return img;
}

TEST(IconImage, FitsInto256KeepingTheAspectRatio) {
  struct Case {
    int w, h, want_w, want_h;
  };
  // The longer side becomes 256 and the shorter side is scaled and rounded to the nearest whole
  // number, with a minimum of 1. For example, 1000x10 gives 2.56, rounded to 3; 1000x1 gives
  // 0.256, which is kept at 1; 3x7 gives 3*256/7 = 109.7, rounded to 110. The 100x50 case shows
  // that small images are scaled up as well.
  for (const auto& c : std::vector<Case>{{512, 512, 256, 256},
                                         {256, 256, 256, 256},
                                         {1024, 512, 256, 128},
                                         {100, 50, 256, 128},
                                         {1000, 10, 256, 3},
                                         {1000, 1, 256, 1},
                                         {3, 7, 110, 256}}) {
    auto out = fit_nearest(solid(c.w, c.h), 256);
    EXPECT_EQ(out.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ(out.pixels.size(), static_cast<size_t>(out.width) * out.height * 4);
  }
  // At the target size the pixels come back unchanged.
  auto same = solid(256, 256);
  EXPECT_EQ(fit_nearest(same, 256).pixels, same.pixels);
}

TEST(IconImage, HalvingTakesOnePixelOfEachBlockUnblended) {
  // 2 x 2 blocks of one colour each: nearest sampling must give each block's colour.
  RgbaImage img{512, 512, std::vector<std::uint8_t>(512 * 512 * 4)};
  // Each 2x2 block gets its own colour; XOR with the channel index makes the four channels differ,
  // so swapped channels would also fail.
  auto colour = [](int bx, int by) { return static_cast<std::uint8_t>((bx * 31 + by * 17) & 0xff); };
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x)
      for (int ch = 0; ch < 4; ++ch) img.pixels[(y * 512 + x) * 4 + ch] = colour(x / 2, y / 2) ^ ch;
  auto out = fit_nearest(img, 256);
  ASSERT_EQ(out.width, 256);
  // ASSERT inside the loop stops at the first wrong pixel instead of reporting up to 262144
  // failures.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(out.pixels[(y * 256 + x) * 4 + ch], colour(x, y) ^ ch);
}

// Reads a little-endian 32-bit value; the cast to unsigned char first prevents sign extension of
// bytes of 0x80 or more.
std::uint32_t le32(const std::string& s, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

TEST(IconFile, OneImageStoredAsPngThatDecodesBack) {
  auto img = solid(256, 256);
  auto ico = ico_file(img);
  ASSERT_TRUE(ico);
  ASSERT_GT(ico->size(), 22u);
  EXPECT_EQ(ico->substr(0, 6), std::string("\0\0\1\0\1\0", 6));
  EXPECT_EQ(static_cast<unsigned char>((*ico)[6]), 0);  // 256 is written as 0
  EXPECT_EQ(static_cast<unsigned char>((*ico)[7]), 0);
  // Offset 14 of the file is the directory entry's size field (6 + 8), and it must equal
  // everything after the 22-byte header.
  EXPECT_EQ(le32(*ico, 14), ico->size() - 22);
  // Offset 18 is the image data offset (6 + 12): the data starts right after the only entry.
  EXPECT_EQ(le32(*ico, 18), 22u);
  // The image data starts with the standard PNG signature.
  EXPECT_EQ(ico->substr(22, 8), "\x89PNG\r\n\x1a\n");
  auto back = decode_image({reinterpret_cast<const unsigned char*>(ico->data()) + 22, ico->size() - 22});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 256);
  EXPECT_EQ(back->height, 256);
  // PNG is lossless, so decoding gives back exactly the input pixels.
  EXPECT_EQ(back->pixels, img.pixels);

  auto small = ico_file(solid(16, 8));
  ASSERT_TRUE(small);
  EXPECT_EQ(static_cast<unsigned char>((*small)[6]), 16);
  EXPECT_EQ(static_cast<unsigned char>((*small)[7]), 8);
  // A width of 257 cannot be written into the one-byte size field, so ico_file refuses it.
  EXPECT_FALSE(ico_file(solid(257, 10)));
  const unsigned char junk[] = {1, 2, 3};
  // Three bytes are not a PNG, so icon_from_png fails instead of producing an icon.
  EXPECT_FALSE(icon_from_png(junk));
}

// Write callback for stbi_write_png_to_func: ctx is the std::string that receives each chunk of
// encoded PNG.
void append_png(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

TEST(IconFile, A512PngBecomesA256Icon) {
  auto logo = solid(512, 512);
  std::string png;
  ASSERT_TRUE(stbi_write_png_to_func(append_png, &png, 512, 512, 4, logo.pixels.data(), 512 * 4));
  auto ico = icon_from_png({reinterpret_cast<const unsigned char*>(png.data()), png.size()});
  ASSERT_TRUE(ico);
  auto back = decode_image({reinterpret_cast<const unsigned char*>(ico->data()) + 22, ico->size() - 22});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 256);
  EXPECT_EQ(back->height, 256);
  // The icon's pixels equal fit_nearest at 256, so icon_from_png shrinks with nearest sampling and
  // not with blending.
  EXPECT_EQ(back->pixels, fit_nearest(logo, 256).pixels);
}

TEST(ShortcutPaths, StartMenuThenDesktopEachOnlyWhenItsVariableIsUsable) {
  StandinEnv env;
  env.apply();
  // Order is Start Menu first, then the desktop; the name passed in becomes the link's file name.
  EXPECT_EQ(shortcut_paths("Q472"), (std::vector<fs::path>{env.start_menu_link(), env.desktop_link()}));
  env.apply({{"APPDATA", std::nullopt}});
  EXPECT_EQ(shortcut_paths("Q472"), (std::vector<fs::path>{env.desktop_link()}));
  // APPDATA holding bytes that are not valid UTF-8 counts as unusable, the same as an unset
  // variable.
  env.apply({{"APPDATA", std::string("/tmp/bad\xff")}, {"USERPROFILE", std::nullopt}});
  EXPECT_TRUE(shortcut_paths("Q472").empty());
  env.apply({{"USERPROFILE", std::nullopt}});
  // The expectation shows APPDATA usable again, so the changes given to one apply call do not
  // carry over to the next.
  EXPECT_EQ(shortcut_paths("Other Name"), (std::vector<fs::path>{env.start_menu_link("Other Name")}));
}

// ---- install_launcher (the running test program stands in for the launcher)

bool has_builtin_logo() { return embedded_file(kLogoImage).has_value(); }

TEST(InstallLauncher, MakesEveryPieceInOrder) {
  StandinEnv env;
  env.apply();
  const fs::path dir = env.root / "Games" / "Q472";
  auto installed = install_launcher(dir, "Q472");
  ASSERT_TRUE(installed) << installed.error();
  const fs::path exe = dir / "Q472 Launcher.exe";
  EXPECT_EQ(*installed, exe);
  EXPECT_EQ(read_file(exe), read_file(*own_exe_path()));
  EXPECT_EQ(read_file(dir / ".q472" / "launcher"), "Q472 launcher install\n");
  // 22 bytes is the length of the marker text, trailing newline included.
  EXPECT_EQ(read_file(dir / ".q472" / "launcher").size(), 22u);
  // No temporary marker file may be left behind once the install has finished.
  EXPECT_FALSE(fs::exists(dir / ".q472" / "launcher.part"));

  // Without a built-in logo no icon file is written and the shortcuts and DisplayIcon point at the
  // executable itself.
  const fs::path icon = has_builtin_logo() ? dir / ".q472" / "icon.ico" : exe;
  EXPECT_EQ(fs::exists(dir / ".q472" / "icon.ico"), has_builtin_logo());

  auto ps = env.calls_of("powershell");
  ASSERT_EQ(ps.size(), 2u);
  // Arguments 1 to 3 are the PowerShell flags; argument 4 is the script, checked here against both
  // shortcut_script and the literal text it must produce.
  EXPECT_EQ(std::vector<std::string>(ps[0].begin() + 1, ps[0].begin() + 4),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command"}));
  EXPECT_EQ(ps[0][4], shortcut_script(env.start_menu_link(), exe, icon));
  EXPECT_EQ(ps[0][4], "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + env.start_menu_link().string() +
                          "');$s.TargetPath='" + exe.string() + "';$s.WorkingDirectory='" + dir.string() +
                          "';$s.IconLocation='" + icon.string() + ",0';$s.Save()");
  env.expect_shortcuts(exe, dir, icon);

  auto values = env.values();
  ASSERT_EQ(env.value_names(), kValueOrder);
  const std::vector<std::vector<std::string>> want = {
      {kUninstallKey, "DisplayName", "REG_SZ", "Q472"},
      {kUninstallKey, "DisplayIcon", "REG_SZ", icon.string()},
      {kUninstallKey, "Publisher", "REG_SZ", kPublisher},
      {kUninstallKey, "InstallLocation", "REG_SZ", dir.string()},
      {kUninstallKey, "UninstallString", "REG_SZ", "\"" + exe.string() + "\" --uninstall"},
      {kUninstallKey, "NoModify", "REG_DWORD", "1"},
      {kUninstallKey, "NoRepair", "REG_DWORD", "1"},
  };
  EXPECT_EQ(values, want);
  // Shortcuts first, then the values, nothing else.
  auto calls = env.calls();
  // 2 PowerShell calls and 7 reg calls; index 2 is the first reg call, so both shortcuts come
  // before any value. Each value is written with /f.
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(calls[2], (std::vector<std::string>{"reg", "add", kUninstallKey, "/v", "DisplayName", "/t", "REG_SZ",
                                                "/d", "Q472", "/f"}));
}

TEST(InstallLauncher, SecondInstallRepeatsAndReplaces) {
  StandinEnv env;
  env.apply();
  const fs::path dir = env.root / "Q472";
  ASSERT_TRUE(install_launcher(dir, "Q472"));
  write_file(dir / "Q472 Launcher.exe", "stale");
  // Both the executable and the marker are overwritten on the second install.
  write_file(dir / ".q472" / "launcher", "stale");
  auto again = install_launcher(dir, "Q472");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(dir / "Q472 Launcher.exe"), read_file(*own_exe_path()));
  EXPECT_EQ(read_file(dir / ".q472" / "launcher"), "Q472 launcher install\n");
  // Four PowerShell calls: the second install recreates both shortcuts, while the value names
  // still match kValueOrder once and not twice.
  EXPECT_EQ(env.calls_of("powershell").size(), 4u);
  EXPECT_EQ(env.value_names(), kValueOrder);
}

TEST(InstallLauncher, EachStepFailsWithItsOwnText) {
  {
    StandinEnv env;
    env.apply();
    write_file(env.root / "file", "x");
    auto r = install_launcher(env.root / "file" / "Q472", "Q472");
    ASSERT_FALSE(r);
    // A folder that cannot be made gives "the folder: " followed by the system text, and nothing
    // is run.
    EXPECT_EQ(r.error(), "the folder: Not a directory");
    EXPECT_TRUE(env.calls().empty());
  }
  {
    StandinEnv env;
    env.apply();
    const fs::path dir = env.root / "Q472";
    write_file(dir / "Q472 Launcher.exe" / "blocker", "x");  // a folder where the copy goes
    auto r = install_launcher(dir, "Q472");
    ASSERT_FALSE(r);
    // A directory at the executable's path makes the copy fail with a "copying the launcher: "
    // prefix; neither the marker nor a .part file is left.
    EXPECT_EQ(r.error().rfind("copying the launcher: ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(dir / ".q472" / "launcher"));
    EXPECT_FALSE(fs::exists(dir / "Q472 Launcher.exe.part"));
    EXPECT_TRUE(env.calls().empty());
  }
  {
    StandinEnv env;
    env.apply();
    const fs::path dir = env.root / "Q472";
    write_file(dir / ".q472" / "launcher" / "blocker", "x");
    auto r = install_launcher(dir, "Q472");
    ASSERT_FALSE(r);
    // A directory at the marker's path gives only the system text. The copy, both shortcuts and
    // all seven values already exist, since the marker is the last step.
    EXPECT_EQ(r.error(), "Is a directory");
    EXPECT_TRUE(fs::exists(dir / "Q472 Launcher.exe"));  // done before the failure, kept
    EXPECT_EQ(env.calls().size(), 9u);                   // the marker comes last
  }
}

TEST(InstallLauncher, FailingPowershellEndsBeforeDesktopAndRegistry) {
  StandinEnv env;
  // Q472_FAIL_POWERSHELL makes the Start Menu shortcut script fail; the desktop shortcut and every
  // reg call are then skipped.
  env.apply({{"Q472_FAIL_POWERSHELL", "Start Menu"}});
  auto r = install_launcher(env.root / "Q472", "Q472");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "powershell failed (exit code: 1)");
  EXPECT_FALSE(fs::exists(env.desktop_link()));
  EXPECT_EQ(env.calls_of("powershell").size(), 1u);
  EXPECT_TRUE(env.calls_of("reg").empty());
  EXPECT_FALSE(fs::exists(env.root / "Q472" / ".q472" / "launcher"));  // not complete, so no marker
}

TEST(InstallLauncher, RegFailingOnPublisherLeavesTheFirstTwoValues) {
  StandinEnv env;
  // Q472_FAIL_CODE sets the failing exit code, and the error text carries 5 through unchanged.
  env.apply({{"Q472_FAIL_REG", "Publisher"}, {"Q472_FAIL_CODE", "5"}});
  auto r = install_launcher(env.root / "Q472", "Q472");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "reg failed (exit code: 5)");
  EXPECT_EQ(env.value_names(), (std::vector<std::string>{"DisplayName", "DisplayIcon"}));
  // Three reg calls: two succeeded and the third, for Publisher, failed; the desktop shortcut
  // exists because the shortcuts come before the registry.
  EXPECT_EQ(env.calls_of("reg").size(), 3u);
  EXPECT_TRUE(fs::exists(env.desktop_link()));
  EXPECT_FALSE(fs::exists(env.root / "Q472" / ".q472" / "launcher"));
}

TEST(InstallLauncher, MissingProgramsGiveTheSystemText) {
  StandinEnv env;
  TempDir empty_path;
  // With PATH pointing at an empty folder, the first external program cannot be found and only the
  // system text is returned.
  env.apply({{"PATH", empty_path.path().string()}});
  auto r = install_launcher(env.root / "Q472", "Q472");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(InstallLauncher, ShortcutsFollowTheVariablesThatAreSet) {
  {
    StandinEnv env;
    env.apply({{"APPDATA", std::nullopt}});
    ASSERT_TRUE(install_launcher(env.root / "Q472", "Q472"));
    EXPECT_EQ(env.calls_of("powershell").size(), 1u);
    EXPECT_TRUE(fs::exists(env.desktop_link()));
    EXPECT_FALSE(fs::exists(env.start_menu_link()));
    EXPECT_EQ(env.value_names(), kValueOrder);
  }
  {
    StandinEnv env;
    env.apply({{"APPDATA", std::nullopt}, {"USERPROFILE", std::nullopt}});
    ASSERT_TRUE(install_launcher(env.root / "Q472", "Q472"));
    // With neither variable set, no shortcut is made, yet the install still succeeds and writes
    // every registry value.
    EXPECT_TRUE(env.calls_of("powershell").empty());
    EXPECT_EQ(env.value_names(), kValueOrder);
  }
}

TEST(InstallLauncher, QuotesInTheFolderNameReachTheScriptDoubled) {
  for (const std::string quote : {"'", "\u2019", "\u2018", "\u201A", "\u201B"}) {
    StandinEnv env;
    env.apply();
    const fs::path dir = env.root / ("Bob" + quote + "s Games");
    const fs::path exe = dir / "Q472 Launcher.exe";
    auto r = install_launcher(dir, "Q472");
    ASSERT_TRUE(r) << quote << ": " << r.error();
    auto ps = env.calls_of("powershell");
    ASSERT_EQ(ps.size(), 2u);
    const std::string doubled = "Bob" + quote + quote + "s Games";
    // The first PowerShell call is the Start Menu script, the one checked for doubled quotes.
    const std::string& script = ps[0][4];
    EXPECT_NE(script.find("TargetPath='" + (env.root / doubled / "Q472 Launcher.exe").string() + "'"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("WorkingDirectory='" + (env.root / doubled).string() + "'"), std::string::npos);
    EXPECT_NE(script.find("IconLocation='" + (env.root / doubled).string() + "/"), std::string::npos);
    // The stand-in reads the script as PowerShell would and gets the real path back.
    auto s = StandinEnv::shortcut(env.desktop_link());
    EXPECT_EQ(s["target"], exe.string());
    EXPECT_EQ(s["workdir"], dir.string());
    // The registry's InstallLocation holds the undoubled path: only the PowerShell script gets the
    // doubling.
    EXPECT_EQ(env.values().at(3).at(3), dir.string());
  }
}

TEST(InstallLauncher, IconThatCannotBeWrittenLeavesTheExecutableInItsPlace) {
  StandinEnv env;
  env.apply();
  const fs::path dir = env.root / "Q472";
  // A directory at the icon's path makes writing the icon fail; the install still succeeds.
  write_file(dir / ".q472" / "icon.ico" / "blocker", "x");
  auto r = install_launcher(dir, "Q472");
  ASSERT_TRUE(r) << r.error();
  const std::string exe = (dir / "Q472 Launcher.exe").string();
  // Both shortcuts and DisplayIcon then fall back to the executable, with icon index 0.
  EXPECT_EQ(StandinEnv::shortcut(env.start_menu_link())["icon"], exe + ",0");
  EXPECT_EQ(StandinEnv::shortcut(env.desktop_link())["icon"], exe + ",0");
  EXPECT_EQ(env.values().at(1).at(3), exe);
}

TEST(InstallLauncher, IconIsTheBuiltInLogoAt256) {
  // The logo is built into every launcher: without it the build itself is broken.
  ASSERT_TRUE(has_builtin_logo()) << "the build has no built-in logo";
  StandinEnv env;
  env.apply();
  const fs::path dir = env.root / "Q472";
  ASSERT_TRUE(install_launcher(dir, "Q472"));
  const std::string ico = read_file(dir / ".q472" / "icon.ico");
  auto png = decode_image({reinterpret_cast<const unsigned char*>(ico.data()) + 22, ico.size() - 22});
  ASSERT_TRUE(png);
  auto logo = decode_image(*embedded_file(kLogoImage));
  ASSERT_TRUE(logo);
  EXPECT_EQ(png->width, 256);
  EXPECT_EQ(png->height, 256);
  // The icon is the decoded built-in logo resized by fit_nearest to 256, with the PNG data read
  // from offset 22.
  EXPECT_EQ(png->pixels, fit_nearest(*logo, 256).pixels);
}

}  // namespace
