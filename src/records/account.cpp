#include "records/account.h"

#include <nlohmann/json.hpp>

#include "core/files.h"
#include "core/json.h"
#include "platform/atomic_file.h"
#include "platform/plain_file.h"
#include "records/field_table.h"

namespace q472 {

namespace {

using field_table::Reading;

// Every field is a text, empty when its value is of another type.
const std::array<field_table::Field<Account>, 3> kAccountFields = {{
    {"name", [](Reading& rd, Account& a) { return field_table::read_text_or_empty(rd, a.name); }},
    {"token", [](Reading& rd, Account& a) { return field_table::read_text_or_empty(rd, a.token); }},
    {"offline_proof", [](Reading& rd, Account& a) { return field_table::read_text_or_empty(rd, a.offline_proof); }},
}};

}  // namespace

Account read_account(const std::filesystem::path& install_dir) {
  Account a;
  const auto bytes = read_plain_file(data_dir(install_dir) / "account.json", kAccountFileLimit);
  if (!bytes) return a;
  return field_table::read_forgiving_document(*bytes, kAccountFields);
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

}  // namespace q472
