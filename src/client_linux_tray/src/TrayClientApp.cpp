/*
 * Supplies the shell's interface by building a new TrayGui per call.
 */
#include "TrayClientApp.h"

#include "TrayGui.h"

AbstractUi* TrayClientApp::CreateUi(Settings* settings) { return new TrayGui(settings); }
