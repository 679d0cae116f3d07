/*
 * An empty setup screen: each frame it draws nothing and changes nothing.
 */
#include "window/app.h"

void LauncherApp::setup_screen(const ScreenFrame&) {}
