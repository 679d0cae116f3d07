#pragma once
// The operating-system layer: what differs between Windows and the POSIX build.
// posix/ holds the implementation that runs here; windows/ the one for the real target.
// Any thread may call these unless a comment says otherwise.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace q472 {

// The process's arguments as UTF-8 texts, the program's own path first.
// Arguments that are not valid UTF-8 are converted lossily (U+FFFD).
// set_process_args is called once by main before any other thread starts;
// tests may call it to script a command line.
void set_process_args(std::vector<std::string> args);
const std::vector<std::string>& process_args();
// The command line main was given, as UTF-8 texts: argv itself on POSIX; on Windows the
// wide command line (argv there is in the ANSI code page and loses other letters).
std::vector<std::string> main_args(int argc, char** argv);

// An environment variable when it is set and valid Unicode (it may be empty).
std::optional<std::string> env_var(const char* name);

// The running executable's path as the system tells it; none when it cannot.
std::optional<std::filesystem::path> query_exe_path();

// This process's number, as the system gives it; it makes temporary names of one
// process differ from another's.
unsigned long current_process_id();

// True when the platform's file names ignore letter case (Windows).
bool file_names_ignore_case();

// Standard output and error take bytes as written: a line ends in a bare line feed
// (the Windows C runtime would add a carriage return). main calls it first.
void set_console_binary();

}  // namespace q472
