/*
 * Builds one client run and takes it down again. Init starts the three layers, then loads the
 * settings, then makes the facade, the interface and the mediator, each of which needs the ones
 * before it. Run refuses to work unless Init came to its end, and blocks in the mediator's loop.
 * The destructor goes by mStartedLayers instead of mInitialized, so a start that stopped half-way
 * is released too. DeInit clears each pointer and flag as it goes, so a second call finds nothing
 * left to release.
 */
#include "AbstractClientApp.h"

#include "FullLog.h"
#include "ManagerStartup.h"
#include "SerializationStartup.h"
#include "ServiceLayerStartup.h"
#include "command_line/CommandLineInterface.h"
#include "configuration/ConfigurationManager.h"
#include "linux/WindowContext_linux_gtk.h"
#include "threading/ThreadObj.h"
#include "unix/AbstractUi.h"
#include "unix/ControlMediator.h"
#include "zelto/ZeltoFactory.h"

namespace {

// The settings every run has, with their defaults, in the order stored.
const struct {
    const char* key;
    const char* value;
} kSettingDefaults[] = {{"Username", "LinuxClient"},
                        {"AutoAllowControl", "0"},
                        {"AutoShowWindows", "1"},
                        {"AutoSelfShow", "0"},
                        {"WindowContextMode", "OpenGLMode"},
                        // Every local clipboard change would reach the whole
                        // session: off unless the user turns it on.
                        {"AutoShareClipboard", "0"}};

// ControlMediator::ControlCreateSession asks GetUnusable for this same key; if the two spellings
// differ, a lost password goes unnoticed there.
const char kSecretSetting[] = "SessionPassword";

}  // namespace

AbstractClientApp::AbstractClientApp()
    : mInitialized(false),
      mUi(nullptr),
      mMediator(nullptr),
      mSettingsFileName("settings.xml"),
      mApplicationId(7),
      mApplicationRole(3000),
      mFacade(nullptr),
      mCreateSessionAtStart(false),
      mSaveConfigOnExit(false),
      mStartedLayers(false) {}

// Inside this destructor a virtual call reaches this class's own ReleaseFacade, not an override.
AbstractClientApp::~AbstractClientApp() {
    if (mStartedLayers) DeInit();
}

// Needs mSettings, so Init creates that object over the backend first.
void AbstractClientApp::LoadConfig() {
    mSettingsBackend.Load(mSettingsFileName);
    // A password the file names but that could not be read must not turn
    // into a session without one.
    if (mSettingsBackend.LostSecret()) mSettings->SetUnusable(kSecretSetting, mSettingsBackend.GetLoadProblem());
    // Runs after the load so that the file wins: a file with AutoSelfShow "1" keeps it, and one
    // without the key gets "0".
    for (const auto& entry : kSettingDefaults)
        if (!mSettings->IsSet(entry.key)) mSettings->Set<std::string>(entry.key, entry.value);
}

void AbstractClientApp::SaveConfig() { mSettingsBackend.SaveAs(mSettingsFileName); }

bool AbstractClientApp::Init(int argc, char** argv) {
    hx::InitializeManager(false, argc, argv);
    sl::InitializeSerialization();
    hx::ConfigurationManager::GetDynamicSingletonPtr()->GetRegistryManager()->Init(argc, argv, nullptr, nullptr, 0,
                                                                                  nullptr, nullptr, nullptr);
    hx::commandLineInterface::GlobalInstance(nullptr, argc, argv);
    hx::commandLineInterface::GlobalInstance(nullptr, argc, argv);
    service_layer::InitializeServiceLayer();
    // Set only after all three starts, because DeInit releases the three together.
    mStartedLayers = true;

    mSettings.reset(new Settings(&mSettingsBackend));
    LoadConfig();
    // Chosen before the interface is created. A mode other than these two names leaves
    // PreferredMode as it is.
    const std::string mode = mSettings->Get<std::string>("WindowContextMode");
    if (mode == "OpenGLMode") service_layer::WindowContext_linux_gtk::PreferredMode = 0;
    else if (mode == "CairoMode") service_layer::WindowContext_linux_gtk::PreferredMode = 1;

    mFacade = CreateFacade();
    // The early returns release nothing themselves; what was built so far waits for DeInit, which
    // the destructor calls.
    if (!mFacade) {
        HX_LOG(hx::LogError) << "Got no instance of Zelto" << std::endl;
        return false;
    }
    mUi = CreateUi(mSettings.get());
    if (!mUi || !mUi->Init()) {
        HX_LOG(hx::LogError) << "Could not init UI" << std::endl;
        return false;
    }
    // What the settings file could not give is told once, at start.
    const std::string problem = mSettingsBackend.GetLoadProblem();
    // Goes straight to the interface, since the mediator does not exist yet.
    if (!problem.empty()) mUi->ShowMessage(problem, true);
    mMediator = new ControlMediator(*mFacade, mApplicationId, mApplicationRole, mSettings.get(), mUi);
    if (!mMediator->Init()) {
        HX_LOG(hx::LogError) << "Control Mediator->Init() caused an error" << std::endl;
        return false;
    }
    mInitialized = true;
    return true;
}

int AbstractClientApp::Run(bool shutDown) {
    if (!mInitialized) {
        HX_LOG(hx::LogError) << "Won't run as not successfull initialized" << std::endl;
        return 1;
    }
    if (!mUi->Show()) {
        HX_LOG(hx::LogError) << "GUI doesn't want to show up" << std::endl;
        return 2;
    }
    // Blocks until the user quits and the session is left or the wait for that runs out.
    mMediator->Run(mCreateSessionAtStart);
    // Must come before DeInit, though the settings objects themselves live as long as the
    // application.
    if (mSaveConfigOnExit) SaveConfig();
    if (shutDown) DeInit();
    return 0;
}

void AbstractClientApp::DeInit() {
    if (mMediator) {
        mMediator->Uninit();
        // What other threads queued for the loop runs now, while the
        // mediator and the interface are still there.
        hx::threading::SleepEx(0);
        delete mMediator;
        mMediator = nullptr;
    }
    delete mUi;
    mUi = nullptr;
    if (mFacade) {
        ReleaseFacade(mFacade);
        mFacade = nullptr;
    }
    // Last, because the mediator, the interface and the facade were all made on top of these
    // layers.
    if (mStartedLayers) {
        service_layer::ReleaseServiceLayer();
        sl::ReleaseSerialization();
        hx::ReleaseManager();
        mStartedLayers = false;
    }
    mInitialized = false;
}

// The factory is made by the first call and kept for the whole process; DeInit gives back the
// facade but leaves the factory for a later run.
zelto::FlatInterfaceFacade* AbstractClientApp::CreateFacade() {
    if (!zelto::spZeltoFactory)
        zelto::spZeltoFactory = new zelto::ZeltoFactory<zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip>>;
    return zelto::spZeltoFactory->CreateZelto(nullptr, nullptr);
}

void AbstractClientApp::ReleaseFacade(zelto::FlatInterfaceFacade* facade) { zelto::DestroyZeltoInstance(facade); }
