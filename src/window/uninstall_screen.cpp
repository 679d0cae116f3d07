/*
 * An empty uninstall screen: each frame it draws nothing and changes nothing.
 */
#include "window/app.h"

void LauncherApp::uninstall_screen(const ScreenFrame&) {}
