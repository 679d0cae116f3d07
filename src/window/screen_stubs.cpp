// Screens whose own files have not come yet draw nothing. Each screen's own file
// (setup_screen.cpp, main_screen.cpp, ...) takes its function out of this file.
#include "window/app.h"

void LauncherApp::setup_screen(UiRegion&, ImRect, ImDrawList*, Colour, Colour, Colour, Colour) {}
void LauncherApp::main_screen(UiRegion&, ImRect, ImDrawList*, const CheckResult&, const Progress&, Colour, Colour,
                              Colour, Colour) {}
void LauncherApp::uninstall_screen(UiRegion&, ImRect, ImDrawList*, Colour, Colour, Colour, Colour) {}
void LauncherApp::crash_dialog(UiRegion&, ImRect, ImDrawList*, Colour, Colour, Colour, Colour) {}
void LauncherApp::library_screen(UiRegion&, ImRect, ImDrawList*, double, Colour, Colour, Colour, Colour) {}
