/*
 * Gives the main screen a body that draws nothing, ignoring its frame, check result and progress.
 */
#include "window/app.h"

void LauncherApp::main_screen(const ScreenFrame&, const CheckResult&, const Progress&) {}
