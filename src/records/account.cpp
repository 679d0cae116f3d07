#include "records/account.h"
#include "core/files.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "platform/plain_file.h"

Account read_account(const std::filesystem::path& install_dir) {
  Account a;
  const auto bytes = read_plain_file(data_dir(install_dir) / "account.json", kAccountFileLimit);
  if (!bytes) return a;
  // Read into a sorted value: nothing here is written back in the file's key order.
  const auto j = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return a;
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  a.name = text("name");
  a.token = text("token");
  a.offline_proof = text("offline_proof");
  return a;
}

void save_account(const std::filesystem::path& install_dir, const std::string& name,
                  const std::string& token, const std::string& offline_proof) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(data_dir(install_dir), ec);
  Json j = Json::object();
  j["name"] = name;
  j["token"] = token;
  j["offline_proof"] = offline_proof;
  const std::string body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The token is a secret: the file is the player's alone, and a failed write never
  // leaves half a record.
  (void)write_file_atomic(data_dir(install_dir) / "account.json", body, fs::perms::owner_read | fs::perms::owner_write);
}
