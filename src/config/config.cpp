/*
 * Reads the launcher's settings from the JSON built into the program and turns them into typed
 * values with defaults and limits. load_config parses that text without exceptions and turns a
 * text that fails to parse into a null document, so every getter then falls back to its default.
 * config_at walks a key path, and each typed getter accepts only a value of the matching JSON
 * type. The download, library, time-out and install-folder helpers build on these getters; some of
 * them read the built-in document once and keep the result for the life of the process.
 * Command-line arguments can override the backend URL and the install folder.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <system_error>

#include "core/embedded.h"
#include "core/text.h"
#include "platform/os.h"

namespace q472 {

std::string_view builtin_config_text() { return embedded_text("launcher.json"); }

std::string_view manifest_key_hex() { return embedded_text("deploy_key"); }

LauncherConfig load_config() {
  auto text = builtin_config_text();
  auto c = LauncherConfig::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (c.is_discarded()) return LauncherConfig(nullptr);
  return c;
}

// Follows the path one key at a time: a non-object on the way or a missing key gives null, and an
// empty path gives the document itself.
const Json* config_at(const Json& c, std::initializer_list<std::string_view> path) {
  const Json* cur = &c;
  for (auto key : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(std::string(key));
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

bool config_flag(const Json& c, std::initializer_list<std::string_view> path) {
  const Json* v = config_at(c, path);
  if (!v) return false;
  // Only the number 1 counts as set: a JSON true, 2 or "1" all give false.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == 1;
  if (v->is_number_integer()) return v->get<std::int64_t>() == 1;
  return false;
}

std::optional<std::uint64_t> config_count(const Json& c, std::initializer_list<std::string_view> path) {
  const Json* v = config_at(c, path);
  // Only unsigned values pass, and parsed non-negative integers are stored as unsigned, so -1 or
  // 3.0 give nothing.
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<std::int64_t> config_integer(const Json& c, std::initializer_list<std::string_view> path) {
  const Json* v = config_at(c, path);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // Values above INT64_MAX give nothing rather than wrapping to a negative number.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> config_number(const Json& c, std::initializer_list<std::string_view> path) {
  const Json* v = config_at(c, path);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> config_text(const Json& c, std::initializer_list<std::string_view> path) {
  const Json* v = config_at(c, path);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> arg_value(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& a : args)
    if (std::string_view(a).starts_with(prefix)) return a.substr(prefix.size());
  return std::nullopt;
}

bool has_arg(const std::vector<std::string>& args, std::string_view exact) {
  for (const auto& a : args)
    if (a == exact) return true;
  return false;
}

std::optional<std::string> arg_value(std::string_view prefix) { return arg_value(process_args(), prefix); }

bool has_arg(std::string_view exact) { return has_arg(process_args(), exact); }

// Takes the string under key, replaces each "{v}" with value, then strips trailing colons and
// spaces: "Update: {v}" with an empty value becomes "Update". A missing or non-string key gives
// "".
std::string update_text(const Json& section, std::string_view key, std::string_view value) {
  std::string text;
  if (section.is_object()) {
    auto it = section.find(std::string(key));
    if (it != section.end() && it->is_string()) text = it->get<std::string>();
  }
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "{v}") == 0) {
      out.append(value);
      i += 3;
    } else {
      out.push_back(text[i++]);
    }
  }
  while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
  return out;
}

namespace {
// Keeps a count between 1 and 32: absent gives the fallback, 0 becomes 1 and 100 becomes 32.
std::uint64_t clamp_count(std::optional<std::uint64_t> v, std::uint64_t fallback) {
  if (!v) return fallback;
  if (*v == 0) return 1;
  return *v > 32 ? 32 : *v;
}

std::string deployment_library_host() {
  // The deployment's own value, before any change: the default when a document lacks it.
  static const std::string host = [] {
    auto c = load_config();
    return config_text(c, {"library", "host"}).value_or("files.q472.example");
  }();
  return host;
}
}  // namespace

DownloadSettings download_settings(const LauncherConfig& c) {
  DownloadSettings s;
  s.parallel = clamp_count(config_count(c, {"parallel"}), 4);
  // fetch_share and fetch_n are passed through without limits, unlike parallel.
  s.fetch_share = config_number(c, {"packs", "fetch_share"}).value_or(0.25);
  s.fetch_n = config_count(c, {"packs", "fetch_n"}).value_or(16);
  return s;
}

std::chrono::seconds http_stall_limit(const LauncherConfig& c) {
  const auto s = config_count(c, {"http_stall_s"});
  // An absent value, 0 or anything above 86400 falls back to 60 seconds.
  if (!s || *s == 0 || *s > 86400) return std::chrono::seconds(60);
  return std::chrono::seconds(static_cast<std::int64_t>(*s));
}

std::chrono::seconds http_document_limit(const LauncherConfig& c) {
  const auto s = config_count(c, {"http_document_s"});
  // The same bounds as the stall limit, with 180 seconds as the fallback.
  if (!s || *s == 0 || *s > 86400) return std::chrono::seconds(180);
  return std::chrono::seconds(static_cast<std::int64_t>(*s));
}

bool deployment_trusts_env_ca() {
  static const bool trusts = config_flag(load_config(), {"trust_env_ca"});
  return trusts;
}

std::string default_library_host() { return deployment_library_host(); }

LibrarySettings library_settings(const LauncherConfig& c) {
  LibrarySettings s;
  // A document without library.host gets the built-in document's host.
  s.host = config_text(c, {"library", "host"}).value_or(default_library_host());
  s.blobs_url = trim_trailing_slashes(config_text(c, {"library", "blobs_url"}).value_or(""));
  s.blobs_parallel = clamp_count(config_count(c, {"library", "blobs_parallel"}), 8);
  return s;
}

std::string backend_base_url(const LauncherConfig& c) {
  // A --backend= argument takes precedence over backend_url in the document; with neither, the
  // result is an empty URL.
  auto v = arg_value("--backend=");
  if (!v) v = config_text(c, {"backend_url"});
  return trim_trailing_slashes(v.value_or(""));
}

const std::string& launcher_version() {
  // The built-in document cannot change while the process runs.
  static const std::string version = config_text(load_config(), {"update", "version"}).value_or("");
  return version;
}

std::string install_name(const LauncherConfig& c) { return config_text(c, {"install_name"}).value_or("Q472"); }

// Without LOCALAPPDATA the base is C:\Games, which gives C:\Games\Programs\<name>.
std::filesystem::path default_install_dir(std::string_view name) {
  auto local = env_var("LOCALAPPDATA");
  std::filesystem::path base = local ? utf8_path(*local) : std::filesystem::path("C:\\Games");
  // An empty LOCALAPPDATA gives a relative path, as joining onto "" does.
  return base / "Programs" / utf8_path(name);
}

std::filesystem::path install_root(const LauncherConfig& c) {
  // A --dir= argument takes precedence over the folder derived from install_name.
  if (auto dir = arg_value("--dir=")) return utf8_path(*dir);
  return default_install_dir(install_name(c));
}

const std::optional<std::filesystem::path>& own_exe_path() {
  static const std::optional<std::filesystem::path> path = query_exe_path();
  return path;
}

std::optional<std::filesystem::path> installed_launcher_dir() {
  const auto& exe = own_exe_path();
  // Gives nothing when the executable's path is unknown or has no parent folder.
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  auto folder = exe->parent_path();
  std::error_code ec;
  auto st = std::filesystem::status(data_dir(folder) / "launcher", ec);
  // The folder counts as installed only if data_dir(folder)/launcher exists; an error while
  // checking also gives nothing.
  if (ec || st.type() == std::filesystem::file_type::not_found) return std::nullopt;
  return folder;
}

}  // namespace q472
