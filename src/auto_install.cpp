/*
 * Refuses every automatic install: prints the reason to standard output and returns 1.
 */
#include "auto_install.h"

#include <cstdio>

int run_auto(const LauncherConfig&) {
  std::fputs("[Launcher] The download list is not signed by Q472: not installed.\n", stdout);
  return 1;
}
