#include "window/app.h"

void LauncherApp::crash_dialog(const ScreenFrame&) {}
