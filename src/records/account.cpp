#include "records/account.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config.h"

Account read_account(const std::filesystem::path& install_dir) {
  Account a;
  std::ifstream in(data_dir(install_dir) / "account.json", std::ios::binary);
  if (!in) return a;
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = Json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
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
  std::error_code ec;
  std::filesystem::create_directories(data_dir(install_dir), ec);
  Json j = Json::object();
  j["name"] = name;
  j["token"] = token;
  j["offline_proof"] = offline_proof;
  const std::string body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::ofstream out(data_dir(install_dir) / "account.json", std::ios::binary | std::ios::trunc);
  if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
}
