#pragma once
// The player's account record, account.json in the data folder. Any thread.
#include <filesystem>
#include <string>

namespace q472 {

struct Account {
  std::string name;
  std::string token;
  std::string offline_proof;
};

// A missing, unreadable or non-object file gives three empty texts; a key whose
// value is not a string gives an empty text.
Account read_account(const std::filesystem::path& install_dir);
// Writes all three keys in one write; every failure is passed over.
void save_account(const std::filesystem::path& install_dir, const std::string& name,
                  const std::string& token, const std::string& offline_proof);

}  // namespace q472
