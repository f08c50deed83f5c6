#pragma once
// AbstractClientApp: the program's frame. Init starts the base library (its
// message loop on the calling thread), serialization and the service
// layer, reads "settings.xml" with the defaults of the keys it lacks, gets
// the conference facade, builds and initialises the user interface and the
// control mediator over them; Run shows the interface and hands the main
// thread to the mediator's loop; DeInit releases everything once. A
// concrete application chooses the user interface (CreateUi).
//
// Shut-down order: the mediator's Uninit first (no facade event and no
// timed grant can reach it any more), one pass of the loop's queue, then
// the mediator (its slots leave the interface's signals), the interface,
// the facade and the layers in reverse order of their start. A start-up
// that fails part-way releases what it built when the object goes.
//
// Exit codes of Run: 0 after a normal end, 1 when Init did not succeed, 2
// when the interface refused to show.

#include <memory>
#include <string>

#include "ZeltoCoreInterface.h"
#include "unix/Settings.h"
#include "unix/XMLSettingsBackend.h"

class AbstractUi;
class ControlMediator;

class AbstractClientApp {
public:
    AbstractClientApp();
    // Shuts down when anything was started.
    virtual ~AbstractClientApp();
    AbstractClientApp(const AbstractClientApp&) = delete;
    AbstractClientApp& operator=(const AbstractClientApp&) = delete;

    // The user interface over settings; the application owns it.
    virtual AbstractUi* CreateUi(Settings* settings) = 0;
    // Loads the settings file and stores the defaults of the keys it lacks.
    virtual void LoadConfig();
    // Writes the settings to the settings file.
    virtual void SaveConfig();

    // The start-up; true when everything was built.
    bool Init(int argc, char** argv);
    // Shows the interface and runs the mediator's loop; with shutDown, shuts
    // down afterwards. The exit code.
    int Run(bool shutDown);
    // Releases everything that was built, in reverse order.
    void DeInit();

    bool IsInitialized() const { return mInitialized; }
    Settings* GetSettings() { return mSettings.get(); }
    ControlMediator* GetMediator() { return mMediator; }

protected:
    // The facade of the run: the process-wide factory's (made when there is
    // none yet), or null when none can be had.
    virtual zelto::FlatInterfaceFacade* CreateFacade();
    // Gives back a facade of CreateFacade. A class that overrides it calls
    // DeInit in its own destructor, before this class's runs.
    virtual void ReleaseFacade(zelto::FlatInterfaceFacade* facade);

    bool mInitialized;
    AbstractUi* mUi;
    ControlMediator* mMediator;
    XMLSettingsBackend mSettingsBackend;
    std::string mSettingsFileName;
    std::unique_ptr<Settings> mSettings;
    zelto::ApplicationId mApplicationId;
    velmora::ApplicationRole mApplicationRole;
    zelto::FlatInterfaceFacade* mFacade;
    bool mCreateSessionAtStart;
    bool mSaveConfigOnExit;

private:
    // The layers started by Init, released by DeInit.
    bool mStartedLayers;
};
