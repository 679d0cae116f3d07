// The watch run and the report it builds.
//
// [SECTION] game log folder and log fields
// [SECTION] exit status and crash-file freshness
// [SECTION] log window, lines and tail
// [SECTION] system facts
// [SECTION] scrub
// [SECTION] the report
// [SECTION] the run
#include "crash/watch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/text.h"
#include "platform/file_time.h"
#include "platform/os.h"
#include "platform/plain_file.h"
#include "platform/spawn.h"
#include "records/account.h"
#include "records/field_table.h"
#include "records/records.h"

namespace q472 {

// ---------------------------------------------------------------------------
// [SECTION] game log folder and log fields

std::filesystem::path game_log_dir() {
  // The game writes where Windows keeps per-user application data. Here the path is
  // joined with this system's own separator so that it names a real folder.
  if (auto local = env_var("LOCALAPPDATA"); local && !local->empty())
    return utf8_path(*local) / "Q472" / "logs";
  std::optional<std::string> base = env_var("HOME");
  if (!base) base = env_var("USERPROFILE");
  return utf8_path(base.value_or(".")) / ".local/share/q472/logs";
}

std::optional<std::string> log_field(std::string_view line, std::string_view key) {
  std::string pattern(key);
  pattern += ": \"";
  const auto at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + pattern.size();
  auto end = std::min(line.find('"', begin), line.find(pattern, begin));
  if (end == std::string_view::npos) end = line.size();
  return std::string(line.substr(begin, end - begin));
}

// ---------------------------------------------------------------------------
// [SECTION] exit status and crash-file freshness

std::int64_t exit_code_from_status(std::uint32_t status) {
  return static_cast<std::int64_t>(static_cast<std::int32_t>(status));
}

bool crash_file_fresh(const std::filesystem::path& file, std::int64_t start_ticks) {
  // Only a crash file that would be read counts: a pipe, a device, a link or an
  // oversized file is no crash file at all.
  const auto size = plain_file_size(file, FinalLink::Refuse);
  if (!size || *size > kCrashFileLimit) return false;
  const auto modified = modified_ticks(file);
  return modified && *modified >= start_ticks;
}

// ---------------------------------------------------------------------------
// [SECTION] log window, lines and tail

std::string read_log_window(const std::filesystem::path& log) {
  // Only a plain file, opened without waiting: a pipe or a device in its place would
  // hold the run or feed it without end, and a link would upload whatever file it
  // names. The window bounds the read either way.
  return lossy_utf8(read_plain_file_tail(log, kLogWindowBytes, FinalLink::Refuse).value_or(std::string()));
}

std::vector<std::string> split_log_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    auto end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> log_tail_lines(const std::filesystem::path& log, std::uint64_t keep) {
  auto lines = split_log_lines(read_log_window(log));
  if (lines.size() > keep) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep));
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// ---------------------------------------------------------------------------
// [SECTION] system facts

namespace {

// The values of the keys that are present, joined with one space.
std::string join_present(std::string_view line, std::string_view a, std::string_view b) {
  auto va = log_field(line, a);
  auto vb = log_field(line, b);
  if (va && vb) return *va + " " + *vb;
  if (va) return *va;
  if (vb) return *vb;
  return {};
}

}  // namespace

std::int64_t ram_mb_from_memory(std::string_view memory) {
  const auto words = split_whitespace(memory);
  if (words.empty()) return 0;
  const std::string& word = words.front();
  // A decimal number only: strtod would also take hexadecimal forms.
  if (word.find_first_of("xX") != std::string::npos) return 0;
  // strtod rather than from_chars: an overflowing word must read as infinity (and then
  // saturate) and an underflowing one as zero, where from_chars gives no value at all.
  char* end = nullptr;
  const double gib = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size()) return 0;
  const double mb = gib * 1024.0;
  if (std::isnan(mb)) return 0;
  // Truncated toward zero; values beyond the range saturate.
  if (mb >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (mb <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(mb);
}

SystemFacts system_facts(const std::vector<std::string>& tail) {
  SystemFacts facts;
  bool system_seen = false, adapter_seen = false;
  for (const auto& line : tail) {
    if (!system_seen && line.find("SystemInfo {") != std::string::npos) {
      system_seen = true;
      facts.os = join_present(line, "os", "kernel");
      facts.cpu = log_field(line, "cpu").value_or("");
      if (auto memory = log_field(line, "memory")) facts.ram_mb = ram_mb_from_memory(*memory);
    }
    if (!adapter_seen && line.find("AdapterInfo {") != std::string::npos) {
      adapter_seen = true;
      facts.gpu = log_field(line, "name").value_or("");
      facts.driver = join_present(line, "driver", "driver_info");
    }
    if (system_seen && adapter_seen) break;
  }
  if (facts.os.empty()) facts.os = "windows";
  if (facts.cpu.empty()) facts.cpu = env_var("PROCESSOR_IDENTIFIER").value_or("");
  return facts;
}

// ---------------------------------------------------------------------------
// [SECTION] scrub

namespace {

bool ends_value(std::string_view text, std::size_t i) {
  const char c = text[i];
  return c == '"' || c == '&' || c == ',' || unicode_space_length(text, i) > 0;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool word_at(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(text[i + k]) != word[k]) return false;
  return true;
}

// A quote as written in the log: plain, or escaped inside a JSON string.
std::size_t quote_at(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '"') return 1;
  if (text.size() - i >= 2 && text[i] == '\\' && text[i + 1] == '"') return 2;
  return 0;
}

struct SecretValue {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The secret that follows a key word at `i`: the separator (":" or "=", with blanks and
// quotes around it as a program or a JSON writer puts them; after "bearer" blanks alone
// will do), then the value. "basic" is only a scheme of the Authorization header: blanks
// and its credentials follow it, and "basic:" or "basic=" is some other setting. None
// when no separator follows.
std::optional<SecretValue> secret_after(std::string_view text, std::size_t i, std::string_view word) {
  std::size_t p = i + word.size();
  p += quote_at(text, p);
  const std::size_t before_blanks = p;
  while (p < text.size() && blank(text[p])) ++p;
  const bool blanks = p > before_blanks;
  const bool separator = p < text.size() && (text[p] == ':' || text[p] == '=');
  const bool scheme = word == "bearer" || word == "basic";
  if (separator && word != "basic") {
    ++p;
    while (p < text.size() && blank(text[p])) ++p;
  } else if (!(scheme && blanks && !separator)) {
    return std::nullopt;
  }
  const std::size_t open = quote_at(text, p);
  SecretValue v{p + open, p + open};
  if (open == 1) {
    // A quoted value runs to its closing quote, so a secret with a space in it goes whole.
    while (v.end < text.size() && text[v.end] != '"' && text[v.end] != '\n') v.end += text[v.end] == '\\' ? 2 : 1;
    v.end = std::min(v.end, text.size());
  } else if (open == 2) {
    while (v.end < text.size() && quote_at(text, v.end) != 2 && text[v.end] != '\n') ++v.end;
  } else {
    while (v.end < text.size() && !ends_value(text, v.end)) ++v.end;
  }
  return v;
}

constexpr std::string_view kCut = "<cut>";

// Every place where one of the secrets stands becomes "<cut>", in one pass over the
// text, so a secret that happens to be part of "<cut>" is never found in what was put
// in. Where two secrets start at one place the longer goes (the access code may be part
// of the token).
std::string cut_held(std::string text, const std::vector<std::string>& held) {
  std::vector<std::string> secrets;
  for (const auto& h : held)
    if (auto s = trim_whitespace(h); !s.empty()) secrets.push_back(std::move(s));
  if (secrets.empty()) return text;
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  const std::string_view in(text);
  // Each secret's next place at or after `pos` (npos: no more).
  std::vector<std::size_t> next;
  for (const auto& s : secrets) next.push_back(in.find(s));
  std::string out;
  std::size_t pos = 0;
  bool cut = false;
  for (;;) {
    std::size_t at = std::string_view::npos, len = 0;
    for (std::size_t k = 0; k < secrets.size(); ++k) {
      if (next[k] != std::string_view::npos && next[k] < pos) next[k] = in.find(secrets[k], pos);
      if (next[k] < at) at = next[k], len = secrets[k].size();  // sorted: the longer wins a tie
    }
    if (at == std::string_view::npos) break;
    out.append(in.substr(pos, at - pos));
    out += kCut;
    pos = at + len;
    cut = true;
  }
  if (!cut) return text;
  out.append(in.substr(pos));
  return out;
}

}  // namespace

std::string scrub_text(std::string text, const std::vector<std::string>& held) {
  // The secrets the launcher holds go first and whole: a key word's rule would stop a
  // value at a comma or an ampersand inside it, and the game may print one without any.
  text = cut_held(std::move(text), held);
  // Key words in any letter case; "token" also finds "--token", "access_token" and the
  // like, which carry tokens too.
  static constexpr std::string_view kWords[] = {"token", "password", "pw", "bearer", "basic"};
  // Built anew rather than replaced in place, so that a text of many secrets costs
  // one pass and not one move of its rest per secret.
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::optional<SecretValue> found;
    for (auto word : kWords) {
      if (!word_at(text, pos, word)) continue;
      found = secret_after(text, pos, word);
      if (found) break;
    }
    if (!found) {
      ++pos;
      continue;
    }
    if (found->end > found->begin) {
      out.append(text, copied, found->begin - copied);
      out += kCut;
      copied = found->end;
      pos = found->end;
    } else {
      pos = found->begin;
    }
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}


// ---------------------------------------------------------------------------
// [SECTION] the report

namespace {

using field_table::Reading;

// The game writes more than these two; a value that is not a string counts as empty.
const std::array<field_table::Field<CrashFile>, 2> kCrashFileFields = {{
    {"panic", [](Reading& rd, CrashFile& c) { return field_table::read_text_or_empty(rd, c.panic); }},
    {"backtrace", [](Reading& rd, CrashFile& c) { return field_table::read_text_or_empty(rd, c.backtrace); }},
}};

}  // namespace

CrashFile parse_crash_file(std::string_view bytes) {
  return field_table::read_forgiving_document(bytes, kCrashFileFields);
}

namespace {

CrashFile read_crash_file(const std::filesystem::path& file) {
  const auto bytes = read_plain_file(file, kCrashFileLimit, FinalLink::Refuse);
  return bytes ? parse_crash_file(*bytes) : CrashFile{};
}

}  // namespace

std::optional<CrashReport> build_crash_report(const LauncherConfig& config, const std::filesystem::path& dir,
                                              const std::vector<std::string>& game_args,
                                              const RunOutcome& run) {
  CrashReport r;
  if (!run.status) {
    r.exit_code = -1;
  } else if (*run.status != 0) {
    r.exit_code = exit_code_from_status(*run.status);
  } else {
    if (!run.crash_fresh) return std::nullopt;
    r.exit_code = 0;
  }

  const double no_start_s = config_number(config, {"crash", "no_start_s"}).value_or(20.0);
  const std::uint64_t log_lines = config_count(config, {"crash", "log_lines"}).value_or(400);

  // The secrets this process holds: the account's token (also when the run is offline
  // and the report carries none) and an access code given for the library. A game may
  // print either without a key word before it.
  const Account account = read_account(dir);
  std::vector<std::string> held{account.token};
  if (auto code = arg_value("--code=")) held.push_back(std::move(*code));

  const auto logs = game_log_dir();
  // An older crash.json still tells what the game last complained about.
  const CrashFile crash = read_crash_file(logs / "crash.json");
  r.backtrace = crash.backtrace;

  const auto tail = log_tail_lines(logs / "q472.log", log_lines);
  SystemFacts facts = system_facts(tail);
  r.os = std::move(facts.os);
  r.cpu = std::move(facts.cpu);
  r.gpu = std::move(facts.gpu);
  r.driver = std::move(facts.driver);
  r.ram_mb = facts.ram_mb;
  r.log_tail = scrub_text(join_lines(tail), held);

  if (auto installed = read_installed(dir)) {
    r.build = std::to_string(installed->build);
    r.version = installed->name;
  }

  r.user = account.name;
  r.token = account.token;

  if (run.crash_fresh)
    r.kind = "panic";
  else if (no_start_s > run.elapsed_s)
    r.kind = "no_start";
  else
    r.kind = "exit";

  r.panic = run.status ? crash.panic : "the game did not start: " + run.start_error;
  // The panic and the backtrace travel to the console, the dialog and the backend as
  // the log does, and a game may print a token into them as well.
  r.panic = scrub_text(std::move(r.panic), held);
  r.backtrace = scrub_text(std::move(r.backtrace), held);

  for (const auto& a : game_args)
    if (a == "--offline") {
      r.offline = true;
      r.user.clear();
      r.token.clear();
      break;
    }
  return r;
}

// ---------------------------------------------------------------------------
// [SECTION] the run

std::optional<CrashReport> watch_game(const LauncherConfig& config) {
  const auto dir = arg_value("--dir=");
  const auto game = arg_value("--game=");
  if (!dir || !game) return std::nullopt;

  std::vector<std::string> game_args;
  const auto& args = process_args();
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "--") {
      game_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }

  const std::int64_t start_ticks = wall_clock_ticks();
  const auto start = std::chrono::steady_clock::now();

  const std::filesystem::path install = utf8_path(*dir);
  // Started as PLAY starts it (a synced game has no execute bit of its own); an
  // absolute --game= replaces the folder, and the game still runs in the install folder.
  ProcessSpec spec;
  spec.program = install / utf8_path(*game);
  spec.args = game_args;
  spec.cwd = install;
  spec.downloaded = true;
  const auto ran = run_and_wait(spec);

  RunOutcome run;
  run.crash_fresh = crash_file_fresh(game_log_dir() / "crash.json", start_ticks);
  if (ran)
    run.status = *ran;
  else
    run.start_error = ran.error();
  run.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return build_crash_report(config, install, game_args, run);
}

}  // namespace q472
