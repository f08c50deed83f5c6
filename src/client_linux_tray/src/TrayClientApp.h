#pragma once
// TrayClientApp: the application shell with the tray interface (TrayGui)
// as its user interface; the program's entry builds one and runs it.

#include "unix/AbstractClientApp.h"

class TrayClientApp : public AbstractClientApp {
public:
    // A TrayGui over settings, owned by the shell from then on.
    AbstractUi* CreateUi(Settings* settings) override;
};
