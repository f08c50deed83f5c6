/*
 * Supplies the shared part of the application's face to the state machines: harmless default
 * bodies, the user colour choice and the display requests. A display request does no interface
 * work itself but queues the matching Do action on the message loop, and the action's override in
 * the implementing class does the rest. The option store is not held here; it is fetched through
 * the access interface on each call.
 */
#include "ZeltoCoreInterface.h"

#include "MessageLoop.h"
#include "ZeltoAccessInterface.h"
#include "lcg_rand.h"
#include "time/Clock.h"

namespace {

// The user colour table, 0x00RRGGBB.
const std::uint32_t kUserColors[16] = {0xFF0000, 0xFFFF00, 0x00FF00, 0x0000FF, 0x8000FF, 0xFF8000,
                                       0x00FFFF, 0x800000, 0xC0C000, 0x0080FF, 0xFFFFFF, 0xFFFFFF,
                                       0xC0C0C0, 0x00C000, 0x808080, 0xFFFF80};

// The process-wide message loop, made on first use.
hx::MessageLoop& Loop() { return *hx::MessageLoop::GetDynamicSingletonPtr(); }

}  // namespace

ZeltoCoreInterface::ZeltoCoreInterface(zelto::FlatInterfaceFacade& facade, zelto::ApplicationId applicationId,
                                       velmora::ApplicationRole applicationRole)
    : mApplicationId(applicationId), mFacade(facade), mApplicationRole(applicationRole) {}

// The derived part is already destroyed when this runs, so a derived class whose signal handlers
// use its own members has to disconnect in its own destructor.
ZeltoCoreInterface::~ZeltoCoreInterface() { disconnect_all(); }

bool ZeltoCoreInterface::Init() { return false; }
bool ZeltoCoreInterface::Uninit() { return false; }
void ZeltoCoreInterface::InitPropertyDefaults(hx::configuration::PropertyFilter&) {}
void ZeltoCoreInterface::InitRegistryProperties(hx::configuration::PropertyFilter&) {}
void ZeltoCoreInterface::DoConnect(std::string) {}
void ZeltoCoreInterface::StartUrlPush(std::string) {}
void ZeltoCoreInterface::StopUrlPush() {}
void* ZeltoCoreInterface::GetFileDropProxy() { return nullptr; }

hx::configuration::PropertyStoreInterface* ZeltoCoreInterface::GetConfigPropertyStore() {
    ZeltoAccessInterface* access = GetZeltoAccessInterface();
    // The store is a member of the access interface, so the pointer is good only as long as that
    // object lives. Callers must expect null while there is no access interface.
    return access ? &access->mConfigurationData : nullptr;
}

std::uint32_t ZeltoCoreInterface::GetUserColorSuggestion() {
    // The cast keeps the low 32 bits of the time, which is enough for a seed. Two calls within the
    // same millisecond get the same colour, so a suggestion is not unique.
    return UserColorForSeed(static_cast<std::uint32_t>(hx::time::time_ms()));
}

std::uint32_t ZeltoCoreInterface::UserColorForSeed(std::uint32_t seed) {
    // The generator is local and seeded afresh, so the result depends on seed alone and concurrent
    // calls share no state.
    hx::lcg_rand generator(0.0f);
    generator.slongrand(seed);
    // The divisor must match the table's 16 entries. A draw of 37 gives index 5, which is
    // 0xFF8000; white stands at both index 10 and index 11, so two remainders lead to it.
    return kUserColors[generator.getRand() % 16];
}

bool ZeltoCoreInterface::IsValidSessionIdChar(char) { return true; }
// The character comes by reference, so an override may replace it as well as judge it; this
// default leaves it unchanged.
bool ZeltoCoreInterface::IsValidEncryptionKeyChar(char&) { return true; }
int ZeltoCoreInterface::GetExitBehaviour() { return 0; }
std::string ZeltoCoreInterface::GenerateEncryptionKey(int) { return std::string(); }

// The record is passed for changing, so an override can alter the caller's data here, whereas
// OnUserLeft gets it read-only.
void ZeltoCoreInterface::OnUserEntered(zelto::UserInformation&) {}
void ZeltoCoreInterface::OnUserLeft(const zelto::UserInformation&) {}
void ZeltoCoreInterface::OnOwnUserInformation(zelto::UserInformation) {}
void ZeltoCoreInterface::OnApplicationStartupFinished() {}
void ZeltoCoreInterface::OnEnteringSession() {}
void ZeltoCoreInterface::OnEnteredSession() {}
void ZeltoCoreInterface::OnLeavingSession() {}
void ZeltoCoreInterface::OnLeftSession() {}
void ZeltoCoreInterface::OnMeStartedSeeing() {}
void ZeltoCoreInterface::OnMeStoppedSeeing() {}
void ZeltoCoreInterface::OnUserStartedShowing(zelto::Handle) {}
void ZeltoCoreInterface::OnUserStoppedShowing(zelto::Handle) {}
void ZeltoCoreInterface::OnUserStartedRemoteControlling(zelto::Handle) {}
void ZeltoCoreInterface::OnUserStoppedRemoteControlling(zelto::Handle) {}
void ZeltoCoreInterface::OnUserStartedRemoteControlled(zelto::Handle) {}
void ZeltoCoreInterface::OnUserStoppedRemoteControlled(zelto::Handle) {}
void ZeltoCoreInterface::OnUserMountedFile(zelto::BlockInformation) {}
void ZeltoCoreInterface::OnUserDownloadedFile(zelto::BlockInformation) {}
void ZeltoCoreInterface::OnNewFileAvailable(zelto::BlockInformation) {}
void ZeltoCoreInterface::OnNewClipboardAvailable(zelto::BlockInformation) {}
// This action and the next are the two display actions with an empty default: without an override
// their requests are still queued but have no effect.
void ZeltoCoreInterface::DoDisplayAllowRemoteControlQuestion() {}
void ZeltoCoreInterface::DoRemoteConnectionSelection(UserList) {}

void ZeltoCoreInterface::DisplayShowScreenQuestion() {
    // A pointer to a virtual member is resolved when it is called, so the loop runs the
    // implementing class's override.
    Loop().Execute(this, &ZeltoCoreInterface::DoDisplayShowScreenQuestion);
}

void ZeltoCoreInterface::DisplayAllowRemoteControlQuestion() {
    Loop().Execute(this, &ZeltoCoreInterface::DoDisplayAllowRemoteControlQuestion);
}

// Requests are not merged here: three calls hand over three separate updates.
void ZeltoCoreInterface::UpdateGui() { Loop().Execute(this, &ZeltoCoreInterface::DoUpdateGui); }

void ZeltoCoreInterface::DisplayUserAnnouncement(zelto::Handle user) {
    // Just the handle travels with the request, so the user may have left by the time the action
    // runs, and an override has to cope with that.
    Loop().Execute(this, &ZeltoCoreInterface::DoDisplayUserAnnouncement, user);
}

void ZeltoCoreInterface::AskSessionPassword(bool remoteSession) {
    Loop().Execute(this, &ZeltoCoreInterface::DoAskSessionPassword, remoteSession);
}

void ZeltoCoreInterface::AskProxyLoginData(const zelto::ProxyLoginSettings& settings) {
    // The action takes its settings by value, so an override can edit them without touching the
    // caller's object.
    Loop().Execute(this, &ZeltoCoreInterface::DoAskProxyLoginData, settings);
}

void ZeltoCoreInterface::DisplayUpdateQuestion() { Loop().Execute(this, &ZeltoCoreInterface::DoDisplayUpdateQuestion); }

void ZeltoCoreInterface::RemoteConnectionSelection(const UserList& users) {
    // The list is passed on unchecked, so an override must be ready for an empty one.
    Loop().Execute(this, &ZeltoCoreInterface::DoRemoteConnectionSelection, users);
}
