// Build-time tool: writes the built-in configuration with the deployment's values
// put in place, and the download list's verifying key as its own file.
//   q472-merge-deploy <launcher.json> <deploy.json> <out launcher.json> <out key>
#include <cctype>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

using json = nlohmann::ordered_json;

static std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Objects merge key by key (keeping the base's order); anything else replaces.
static void merge(json& base, const json& over) {
  for (auto it = over.begin(); it != over.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() > 1 && k.front() == '_' && k.ends_with("_comment")) continue;
    if (it->is_object() && base.contains(k) && base[k].is_object())
      merge(base[k], *it);
    else
      base[k] = *it;
  }
}

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: q472-merge-deploy <launcher.json> <deploy.json> <out.json> <out-key>\n";
    return 2;
  }
  try {
    json base = json::parse(read_all(argv[1]));
    json deploy = json::parse(read_all(argv[2]));
    std::string key;
    if (deploy.contains("manifest_key")) {
      key = deploy["manifest_key"].get<std::string>();
      deploy.erase("manifest_key");
    }
    if (!key.empty()) {
      bool hex = key.size() == 64;
      for (char c : key) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
      if (!hex) throw std::runtime_error("manifest_key must be empty or 64 hex digits");
    }
    merge(base, deploy);
    std::ofstream(argv[3], std::ios::binary) << base.dump(2) << "\n";
    std::ofstream(argv[4], std::ios::binary) << key;
  } catch (const std::exception& e) {
    std::cerr << "q472-merge-deploy: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
