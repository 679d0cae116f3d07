#include "library/library_auto.h"

#include <cstdio>

int library_auto(const LauncherConfig&, const std::string&) {
  std::fputs("[Library] the library is not part of this build\n", stdout);
  return 1;
}
