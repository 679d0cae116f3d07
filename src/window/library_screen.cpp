/*
 * Gives the library screen a body that draws nothing and leaves its frame unused.
 */
#include "window/app.h"

void LauncherApp::library_screen(const ScreenFrame&) {}
