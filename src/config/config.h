#pragma once
// The launcher's built-in configuration and the accessors every module shares.
// Any thread may call these; nothing here writes to a configuration.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/json.h"

namespace q472 {

// The parsed built-in document: objects keep their key order; a repeated key keeps
// its last value. JSON null when the text does not parse.
using LauncherConfig = Json;

LauncherConfig load_config();
std::string_view builtin_config_text();

// ---- reading rules: a key path is followed through objects only
const Json* config_at(const Json& c, std::initializer_list<std::string_view> path);
// On only when the value is a JSON integer equal to 1.
bool config_flag(const Json& c, std::initializer_list<std::string_view> path);
// Only the non-negative integer form.
std::optional<std::uint64_t> config_count(const Json& c, std::initializer_list<std::string_view> path);
// Any integer that fits in signed 64 bits.
std::optional<std::int64_t> config_integer(const Json& c, std::initializer_list<std::string_view> path);
// Any number form, as a float.
std::optional<double> config_number(const Json& c, std::initializer_list<std::string_view> path);
// Only a JSON string (an empty one included).
std::optional<std::string> config_text(const Json& c, std::initializer_list<std::string_view> path);

// ---- the command line (scanned whole, the program's own path included)
// The rest of the first argument that begins with the prefix.
std::optional<std::string> arg_value(std::string_view prefix);
// True when some argument equals the text exactly.
bool has_arg(std::string_view exact);
// The same two over a given argument list (the program's path first, as above).
std::optional<std::string> arg_value(const std::vector<std::string>& args, std::string_view prefix);
bool has_arg(const std::vector<std::string>& args, std::string_view exact);

// The word of the `update` section with "{v}" replaced and trailing ":" and " " removed.
std::string update_text(const Json& section, std::string_view key, std::string_view value);

struct DownloadSettings {
  std::uint64_t parallel = 4;
  double fetch_share = 0.25;
  std::uint64_t fetch_n = 16;
};
DownloadSettings download_settings(const LauncherConfig& c);

// How long a request may move no byte before it fails: `http_stall_s` when it is a
// count of at least 1, else 60 s.
std::chrono::seconds http_stall_limit(const LauncherConfig& c);

// How long a small document (the signed download list, the news, the product list, a
// file list) may take in all, from the request to the body's last byte:
// `http_document_s` when it is a count of at least 1, else 180 s. A host that keeps
// sending a byte now and then never trips the stall rule, and a document is small
// enough that a sound host sends it within seconds.
std::chrono::seconds http_document_limit(const LauncherConfig& c);

// Whether this build's deployment lets CURL_CA_BUNDLE add trust anchors to the
// system's roots (`trust_env_ca` is 1 in the built-in document: the test and demo
// deployments). Read once per process.
bool deployment_trusts_env_ca();

// The file host's name in this build's deployment; the default of library.host.
std::string default_library_host();

struct LibrarySettings {
  std::string host;
  std::string blobs_url;
  std::uint64_t blobs_parallel = 8;
};
LibrarySettings library_settings(const LauncherConfig& c);

std::string backend_base_url(const LauncherConfig& c);
const std::string& launcher_version();
// The install name: `install_name` when it is a string, else "Q472".
std::string install_name(const LauncherConfig& c);

std::filesystem::path default_install_dir(std::string_view install_name);
std::filesystem::path install_root(const LauncherConfig& c);
std::optional<std::filesystem::path> installed_launcher_dir();
// The running executable's path, asked of the system once per process.
const std::optional<std::filesystem::path>& own_exe_path();

// The download list's verifying key of this build: 64 hex digits, or empty.
std::string_view manifest_key_hex();

}  // namespace q472
