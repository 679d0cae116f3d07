// Reading a product list of many keys: parse_products on lists of 1, 10 and 64 MiB
// (the largest a list may be), each read in a child process of its own so that its
// peak memory is its own. With --ordered it also times the order-keeping JSON value on
// the same text, for comparison (slow: its key look-up is a scan).
//
//   q472-json-bench [--ordered] [MiB ...]      (default: 1 10 64)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "products/product_list.h"

using namespace q472;

namespace {

// A list whose first row carries unknown keys up to the size (the shape that costs an
// order-keeping value the most: all keys in one object), then 100 ordinary rows.
std::string product_list(std::size_t bytes) {
  std::string text = R"({"version":1,"products":[{"id":"many","platform":"windows",)";
  text.reserve(bytes + 8192);
  for (std::size_t i = 0; text.size() < bytes - 8192; ++i) text += "\"key_" + std::to_string(i) + "\":" + std::to_string(i % 1000) + ",";
  text += R"("name":"Many"})";
  for (int i = 0; i < 100; ++i) text += R"(,{"id":"p)" + std::to_string(i) + R"(","platform":"any","size":1})";
  text += "]}";
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Runs in the child: prints one line and ends.
[[noreturn]] void measure(std::size_t mib, bool ordered) {
  const std::string text = product_list(mib * 1024 * 1024);
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  if (ordered) {
    const auto doc = nlohmann::ordered_json::parse(text);
    ok = doc.is_object();
  } else {
    const auto list = parse_products(text);
    ok = list && list->products.size() == 101;
  }
  const double s = seconds_since(start);
  std::printf("%-8s %4zu MiB  %9.3f s  %-6s", ordered ? "ordered" : "sorted", mib, s, ok ? "ok" : "FAILED");
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  bool ordered = false;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ordered")
      ordered = true;
    else
      sizes.push_back(std::strtoull(a.c_str(), nullptr, 10));
  }
  if (sizes.empty()) sizes = {1, 10, 64};
  std::printf("value     size      parse time  result  peak memory (text included)\n");
  int failures = 0;
  for (std::size_t mib : sizes) {
    for (bool o : ordered ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) measure(mib, o);
      int status = 0;
      rusage usage{};
      if (child < 0 || wait4(child, &status, 0, &usage) != child) return 2;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
      std::printf("  %.1f MiB\n", usage.ru_maxrss / 1024.0);
    }
  }
  return failures == 0 ? 0 : 1;
}
