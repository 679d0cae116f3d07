/*
 * Runs child processes and handles temporary files for tests. run_program merges the current
 * environment with the overrides, spawns the program with its output sent to files inside a
 * TempDir, waits for it, and reads both files back. spawn_logged starts a child writing into one
 * log and returns without waiting. TempDir tries random names until a create succeeds, and its
 * destructor restores owner permissions before removing the tree.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

int spawn_logged(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& log, bool append) {
  // The copies give writable storage behind the char* arrays that posix_spawn needs, and they must
  // outlive the spawn call.
  std::vector<std::string> argv_text = args, env_text = env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
  // Order matters: fd 1 is opened on the log first and then duplicated to 2, so both streams share
  // one open file and one offset.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  // With empty args, argv[0] would be null, so that case counts as a failure without spawning.
  if (argv_text.empty() || posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    // A name that already exists makes create_directory return false, and the loop tries another
    // random number.
    auto p = std::filesystem::temp_directory_path() / ("q472-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p)) {
      path_ = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  // Errors go to ec, so the destructor never throws even when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked after the write, so a failed open and a short write both raise.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
std::string slurp_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Stops at end of file (0) and on a read error (-1), returning what was read so far.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}
}  // namespace

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env,
                      const std::optional<std::filesystem::path>& cwd) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Entries without '=' are dropped, and a later duplicate key overwrites an earlier one.
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = args;
  // With no args, the program path becomes argv[0], so the child always gets one.
  if (argv_strings.empty()) argv_strings.push_back(program.string());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // stdout and stderr go to temporary files, so a chatty child never blocks on a pipe.
  TempDir tmp;
  const auto out_path = tmp / "out", err_path = tmp / "err";
  int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The child changes folder before exec, and this process's folder stays as it is.
  if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());
  pid_t pid = 0;
  RunResult r;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_fd);
  ::close(err_fd);
  // On spawn failure exit_code stays -1 and err holds the failure text.
  if (rc != 0) {
    r.err = "spawn failed";
    return r;
  }
  int status = 0;
  // Loops for as long as waitpid returns an error, for example when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A death by signal maps to 128 plus the signal number, as shells report it: SIGKILL (9) gives
  // 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  int fd = ::open(out_path.c_str(), O_RDONLY);
  r.out = slurp_fd(fd);
  ::close(fd);
  fd = ::open(err_path.c_str(), O_RDONLY);
  r.err = slurp_fd(fd);
  ::close(fd);
  return r;
}

std::filesystem::path launcher_exe() { return Q472_LAUNCHER_EXE; }
std::filesystem::path launcher_variant(const std::string& name) {
  return std::filesystem::path(Q472_BIN_DIR) / ("q472-launcher-" + name);
}
std::filesystem::path source_dir() { return Q472_SOURCE_DIR; }
std::filesystem::path binary_dir() { return Q472_BINARY_DIR; }

std::filesystem::path part_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  // Appends to the whole file name instead of replacing the extension, so data.pak becomes
  // data.pak.part, not data.part.
  out.replace_filename(path.filename().native() + std::filesystem::path(".part").native());
  return out;
}

}  // namespace testing_support
