// velmora: the tray client. A start-up that fails still reaches Run, which
// then ends the process with exit code 1.

#include "TrayClientApp.h"

int main(int argc, char** argv) {
    TrayClientApp app;
    app.Init(argc, argv);
    return app.Run(true);
}
