// q472-publish <command> [options]: builds file-host sites.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "q472-publish/product.h"
#include "q472-publish/publish.h"

using namespace q472;

namespace {
// One row of the dispatch table: the word matched against the first argument, the function given
// the remaining arguments, and the line the usage message prints.
struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>&);
  const char* about;
};

// Rebuilds an argv with "product" in slot 0, because publish_product_main reads options from index
// 1; the pointers point into argv_text and stay valid only while it lives.
int product_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{"product"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  return q472_publish::publish_product_main(static_cast<int>(argv.size()), argv.data());
}

// Add a command here.
const Command kCommands[] = {
    {"keygen", q472_publish::keygen_command, "make an Ed25519 key pair; prints the public key as 64 hex digits"},
    {"game", q472_publish::game_command, "publish a game build: blobs, packs, the signed list, news"},
    {"product", product_command, "publish a library product: archive, file list, blobs, its products.json row"},
};
}  // namespace

// The first argument picks a command by exact name. A missing or unknown one prints every
// command's line and exits with 2.
int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const Command& c : kCommands) {
      if (std::strcmp(argv[1], c.name) == 0) return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
  }
  std::cerr << "usage: q472-publish <command> [options]\n";
  for (const Command& c : kCommands) std::cerr << "  " << c.name << ": " << c.about << "\n";
  return 2;
}
