#pragma once
// Helpers every test folder shares: temporary folders, files, and running the built
// launcher as a child process with its own environment.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with arguments (argv[0] is the program), the current environment
// changed by `env` (an empty optional value unsets the variable), and waits for it.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Starts `args` (args[0] is the program's path) with `env` ("KEY=value" each) and
// returns at once: no input, output and errors both into `log` (truncated first, or
// appended to). The child's process id, or -1 when it could not start.
int spawn_logged(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& log, bool append = false);
// This process's environment as "KEY=value" texts.
std::vector<std::string> own_environment();

// The launcher built with the tree's default deployment.
std::filesystem::path launcher_exe();
// The launcher built with deploy/<name>.json ("test": the test deployment, "demo").
std::filesystem::path launcher_variant(const std::string& name);
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// "<name>.part" beside the path's file: where a download once wrote its file, and where
// none may be left now.
std::filesystem::path part_path(const std::filesystem::path& path);

}  // namespace testing_support
