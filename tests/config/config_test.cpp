/*
 * Checks how configuration is read: typed lookups along key paths in a JSON document, the built-in
 * document's values, clamping and defaults for download and library settings, message templates,
 * command-line scanning, install folder choice and window options. Documents come from text
 * through doc() or from load_config(), and tests that change process arguments or the environment
 * hold a ScopedArgs or ScopedEnv guard for their length.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config.h"
#include "platform/os.h"
#include "support/env_guard.h"
#include "modes/window_options.h"

using namespace q472;

namespace {

Json doc(const char* text) { return Json::parse(text); }

TEST(ReadingRules, FlagCountNumberText) {
  const Json c = doc(R"({"one":1,"neg":-1,"float":1.0,"str":"1","t":true,"big":18446744073709551615,
                         "n":-3,"f":8.0,"s":"8","empty":"","o":{"k":2},"l":[1]})");
  // config_flag accepts the integer 1 and rejects -1, 1.0, the text "1", true, a missing key and
  // an object.
  EXPECT_TRUE(config_flag(c, {"one"}));
  for (auto k : {"neg", "float", "str", "t", "missing", "o"}) EXPECT_FALSE(config_flag(c, {k})) << k;
  // config_count takes the full unsigned 64-bit range but refuses a negative number, a float and a
  // numeric text.
  EXPECT_EQ(config_count(c, {"big"}), 18446744073709551615ull);
  for (auto k : {"n", "f", "s"}) EXPECT_FALSE(config_count(c, {k})) << k;
  EXPECT_EQ(config_number(c, {"n"}), -3.0);
  EXPECT_EQ(config_number(c, {"big"}), 18446744073709551615.0);
  EXPECT_FALSE(config_number(c, {"s"}));
  EXPECT_EQ(config_text(c, {"empty"}), "");
  EXPECT_FALSE(config_text(c, {"one"}));
  EXPECT_EQ(config_count(c, {"o", "k"}), 2u);
  EXPECT_FALSE(config_count(c, {"l", "0"}));  // paths go through objects only
  // config_integer rejects 18446744073709551615, which does not fit a signed 64-bit integer, but
  // keeps -3.
  EXPECT_FALSE(config_integer(c, {"big"}));
  EXPECT_EQ(config_integer(c, {"n"}), -3);
}

TEST(BuiltInDocument, ParsesAndGivesItsSettings) {
  const LauncherConfig c = load_config();
  ASSERT_TRUE(c.is_object());
  auto d = download_settings(c);
  EXPECT_EQ(d.parallel, 16u);
  EXPECT_EQ(d.fetch_share, 0.25);
  EXPECT_EQ(d.fetch_n, 16u);
  auto l = library_settings(c);
  EXPECT_FALSE(l.host.empty());
  EXPECT_FALSE(l.blobs_url.empty());
  EXPECT_NE(l.blobs_url.back(), '/');
  EXPECT_EQ(l.blobs_parallel, 8u);
  EXPECT_EQ(launcher_version(), "0.2.0");
  std::size_t comments = 0;
  for (auto it = c.begin(); it != c.end(); ++it)
    if (it.key().starts_with("_") && it.key().ends_with("_comment")) ++comments;
  EXPECT_EQ(comments, 15u);
  EXPECT_EQ(c["news"].size(), 3u);
  EXPECT_EQ(config_text(c, {"update", "busy"}), "Updating the launcher…");
}

TEST(DownloadSettings, ClampsAndDefaults) {
  struct Case {
    const char* text;
    std::uint64_t parallel;
    double share;
    std::uint64_t n;
  };
  // parallel is clamped to 1..32 (0 gives 1, 100 gives 32) and falls back to 4 when it is not an
  // unsigned integer; fetch_share and fetch_n are taken as given, even -2 or 0; a packs entry or a
  // document that is no object leaves the defaults 0.25 and 16.
  const Case cases[] = {
      {R"({"parallel":0})", 1, 0.25, 16},
      {R"({"parallel":100})", 32, 0.25, 16},
      {R"({"parallel":31})", 31, 0.25, 16},
      {R"({"parallel":-3})", 4, 0.25, 16},
      {R"({"parallel":8.0})", 4, 0.25, 16},
      {R"({"parallel":"8"})", 4, 0.25, 16},
      {R"({"packs":{"fetch_share":1,"fetch_n":0}})", 4, 1.0, 0},
      {R"({"packs":{"fetch_share":-2}})", 4, -2.0, 16},
      {R"({"packs":[1,2]})", 4, 0.25, 16},
      {R"([1])", 4, 0.25, 16},
  };
  for (const auto& c : cases) {
    auto s = download_settings(doc(c.text));
    EXPECT_EQ(s.parallel, c.parallel) << c.text;
    EXPECT_EQ(s.fetch_share, c.share) << c.text;
    EXPECT_EQ(s.fetch_n, c.n) << c.text;
  }
}

TEST(LibrarySettings, TrimsSlashesAndClamps) {
  // blobs_url loses its trailing slashes, so "///" becomes empty; blobs_parallel is clamped to
  // 1..32; a missing host takes default_library_host(), and a library entry that is no object
  // gives 8 workers and no blobs URL.
  auto s = library_settings(doc(R"({"library":{"host":"h","blobs_url":"https://h/b//","blobs_parallel":0}})"));
  EXPECT_EQ(s.host, "h");
  EXPECT_EQ(s.blobs_url, "https://h/b");
  EXPECT_EQ(s.blobs_parallel, 1u);
  s = library_settings(doc(R"({"library":{"blobs_url":"///","blobs_parallel":99}})"));
  EXPECT_EQ(s.blobs_url, "");
  EXPECT_EQ(s.blobs_parallel, 32u);
  EXPECT_EQ(s.host, default_library_host());
  s = library_settings(doc(R"({"library":7})"));
  EXPECT_EQ(s.blobs_parallel, 8u);
  EXPECT_EQ(s.blobs_url, "");
}

TEST(UpdateText, ReplacesAndTrims) {
  const Json u = doc(R"({"ready":"Launcher update ready: {v}","n":5,"mix":"a: :"})");
  // {v} is replaced by the value; with an empty value the trailing colon and spaces go too, as "a:
  // :" trims to "a"; a missing key, a non-text entry or a null document give empty text.
  EXPECT_EQ(update_text(u, "ready", ""), "Launcher update ready");
  EXPECT_EQ(update_text(u, "ready", "0.3.0"), "Launcher update ready: 0.3.0");
  EXPECT_EQ(update_text(u, "missing", "x"), "");
  EXPECT_EQ(update_text(u, "n", "x"), "");
  EXPECT_EQ(update_text(u, "mix", ""), "a");
  EXPECT_EQ(update_text(Json(nullptr), "ready", "x"), "");
}

TEST(CommandLine, FirstMatchWinsAndProgramPathCounts) {
  const testing_support::ScopedArgs restore_args({});
  // The first element is taken as the program path but is scanned like the rest, so "--dir=/p"
  // wins; with "prog" first, the empty "--dir=" is the first match and beats "/x".
  set_process_args({"--dir=/p", "--dir=", "--dir=/x", "--auto", "--backend=https://b//"});
  EXPECT_EQ(arg_value("--dir="), "/p");  // the program's own path is scanned too
  set_process_args({"prog", "--dir=", "--dir=/x", "--auto"});
  EXPECT_EQ(arg_value("--dir="), "");
  EXPECT_FALSE(arg_value("--host="));
  EXPECT_TRUE(has_arg("--auto"));
  EXPECT_FALSE(has_arg("--aut"));
  // A --backend= argument wins over backend_url; both lose trailing slashes, and with neither the
  // result is empty.
  set_process_args({"prog", "--backend=https://b//"});
  EXPECT_EQ(backend_base_url(doc(R"({"backend_url":"https://c/"})")), "https://b");
  set_process_args({"prog"});
  EXPECT_EQ(backend_base_url(doc(R"({"backend_url":"https://c/"})")), "https://c");
  EXPECT_EQ(backend_base_url(doc("{}")), "");
  // An argument that is not valid UTF-8 comes back with the replacement sequence in place of the
  // bad byte.
  set_process_args({"prog", std::string("--dir=\xff")});
  EXPECT_EQ(arg_value("--dir="), "\xEF\xBF\xBD");
}

TEST(InstallFolders, DefaultAndRoot) {
  const testing_support::ScopedArgs restore_args({});
  const testing_support::ScopedEnv restore_env("LOCALAPPDATA", std::nullopt);
  // With LOCALAPPDATA unset the base is C:\Games; an empty value gives a relative path, and an
  // invalid one counts as unset.
  EXPECT_EQ(default_install_dir("Q472"), std::filesystem::path("C:\\Games") / "Programs" / "Q472");
  ::setenv("LOCALAPPDATA", "", 1);
  EXPECT_EQ(default_install_dir("Q472"), std::filesystem::path("Programs/Q472"));
  ::setenv("LOCALAPPDATA", "/home/a/Local", 1);
  EXPECT_EQ(default_install_dir("Q"), std::filesystem::path("/home/a/Local/Programs/Q"));
  ::setenv("LOCALAPPDATA", "\xff", 1);  // not valid Unicode: as if unset
  EXPECT_EQ(default_install_dir("Q"), std::filesystem::path("C:\\Games") / "Programs" / "Q");
  set_process_args({"prog"});
  ::setenv("LOCALAPPDATA", "/l", 1);
  // A non-text install_name falls back to Q472 under LOCALAPPDATA, while a --dir= argument
  // replaces the whole root.
  EXPECT_EQ(install_root(doc(R"({"install_name":5})")), std::filesystem::path("/l/Programs/Q472"));
  set_process_args({"prog", "--dir=/games/q"});
  EXPECT_EQ(install_root(doc("{}")), std::filesystem::path("/games/q"));
}

TEST(WindowOptions, FromTheConfiguration) {
  auto o = window_options(load_config());
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.height, 720);
  EXPECT_EQ(o.resizable, false);
  EXPECT_TRUE(o.centred);
  EXPECT_FALSE(o.decorations);
  EXPECT_EQ(o.title, "Q472");
  // A one-element window array sets only the width; window_fixed 1.0 leaves resizable unset, an
  // empty title stays empty and a non-text app_id falls back to "q472-launcher".
  o = window_options(doc(R"({"window":[1600],"window_fixed":1.0,"title":"","app_id":3})"));
  EXPECT_EQ(o.width, 1600);
  EXPECT_EQ(o.height, 720);
  EXPECT_FALSE(o.resizable.has_value());
  EXPECT_TRUE(o.decorations);
  EXPECT_EQ(o.title, "");
  EXPECT_EQ(o.app_id, "q472-launcher");
  o = window_options(doc(R"({"window":"big"})"));
  EXPECT_EQ(o.width, 1280);
  o = window_options(doc(R"({"window":["a",600.5]})"));
  EXPECT_EQ(o.width, 1280);
  EXPECT_EQ(o.height, 600.5f);
  o = window_options(Json(nullptr));
  EXPECT_EQ(o.title, "Q472");
}

}  // namespace
