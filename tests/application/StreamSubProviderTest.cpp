// The two sub-providers of the desktop transfer: the window-manager provider
// (its manager over the given store, pausing forwarded to the capture, the
// capturing window event followed under the domain lock) and the
// show-own-mouse provider (pausing switches the pointer sampling); both
// attach their domain to a real loopback connection by direction and
// support no property.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../serialization/stack/FactoryLoopback.h"
#include "PeerConnection.h"
#include "ServiceProviderForShowOwnMouse.h"
#include "ServiceProviderForWindowManager.h"
#include "applicationsharing/TopLevelWindowInfo.h"
#include "configuration/PropertyStore.h"
#include "remote_control/InputControlServer.h"

namespace {

using al::ServiceNodeInterface;
using al::ServiceProviderForShowOwnMouse;
using al::ServiceProviderForWindowManager;
using stack_test::Eventually;

// The four property operations of provider answer 2 and leave out-values alone.
template <class Provider>
void ExpectNoProperties(Provider& provider) {
    // The empty name stands beside plausible ones, so a refusal that depends on looking up a known
    // name would show up here.
    for (const char* name : {"ViewerMode", "SharedMemory", "DesktopWidth", "Foo", ""}) {
        SCOPED_TRACE(name);
        // Both out-values start with recognisable contents, so a getter that clears or fills its
        // result before refusing is caught by the two comparisons at the end of the pass.
        std::string text = "kept";
        int number = 17;
        EXPECT_EQ(provider.SetPropertyAsString(name, "1"), hx::zelto_NotImplemented);
        EXPECT_EQ(provider.GetPropertyAsString(name, text), hx::zelto_NotImplemented);
        EXPECT_EQ(provider.SetPropertyAsInt(name, 1), hx::zelto_NotImplemented);
        EXPECT_EQ(provider.GetPropertyAsInt(name, number), hx::zelto_NotImplemented);
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(number, 17);
    }
    // Unlike the property calls, the start and stop calls must succeed. Both callers get here
    // before activating the provider or attaching a connection, so NoError is expected even in
    // that idle state.
    EXPECT_EQ(provider.StartSending(), hx::NoError);
    EXPECT_EQ(provider.StopSending(), hx::NoError);
    EXPECT_EQ(provider.StartReceiving(), hx::NoError);
    EXPECT_EQ(provider.StopReceiving(), hx::NoError);
}

// A window description the list would report: only its id matters here.
class SubProviderWindow : public hx::windows::TopLevelWindowInfo {
public:
    // The id comes back through GetSystemWindowHandle; the other getters return fixed neutral
    // values and the setters drop their argument.
    explicit SubProviderWindow(unsigned int id) : mId(id) {}
    int Update(int) override { return 0; }
    void SetSyntheticColor(unsigned int) override {}
    std::string GetFileName() const override { return ""; }
    std::string GetDesktopName() const override { return ""; }
    std::string GetWindowName() const override { return ""; }
    std::string GetClassName() const override { return ""; }
    bool AllowsSingleWindowCapturing() const override { return true; }
    bool IsOwnApplicationWindow() const override { return false; }
    bool HasInputFocus() const override { return false; }
    unsigned char GetTransparency() const override { return 0; }
    unsigned int GetSystemWindowHandle() const override { return mId; }
    unsigned int GetOwnerWindow() const override { return 0; }
    std::int64_t GetOwningProcess() const override { return 0; }
    unsigned int GetOwningThread() const override { return 0; }
    hx::Region GetWindowRegion() const override { return hx::Region(); }
    hx::Point GetWindowRegionOffset() const override { return hx::Point(); }
    hx::Point GetWindowPos() const override { return hx::Point(); }
    unsigned int GetBackgroundColor() const override { return 0; }
    unsigned int GetSyntheticColor() const override { return 0; }
    int GetZValue() const override { return 0; }
    hx::Rect GetDisplayArea() const override { return hx::Rect(); }
    void SetTransparency(unsigned char) override {}
    void SetClassName(const std::string&) override {}
    void SetDesktopName(const std::string&) override {}
    void SetClientRegion(const hx::Region&) override {}
    void SetWindowRegion(const hx::Region&) override {}
    void SetWindowPosition(const hx::Point&) override {}
    void SetWindowRegionOffset(const hx::Point&) override {}
    // The copy is a new object with the same id, owned by the returned pointer, so it does not
    // depend on the lifetime of the window it was made from.
    hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> Clone() const override {
        return hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>(new SubProviderWindow(mId));
    }

private:
    unsigned int mId;
};

// Gives the attachment tests a connected loopback pair and a PeerConnection around its client end.
// The helpers look at the provider's domain from outside: its sink table shows sending, its
// receive count shows receiving.
class StreamSubProviderTest : public stack_test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        // A fatal failure here makes gtest skip the test body but still run TearDown, which then
        // only assigns an empty pointer over an empty one.
        ASSERT_TRUE(mPair.Connect());
        mPeer = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mPair.mClient));
    }
    void TearDown() override {
        // The fixture's reference to the peer is dropped before the base class tears the stack
        // down; left to the member's destructor, it would be released only afterwards.
        mPeer = hx::smart_ptr::Ptr<al::PeerConnection>();
        StackTest::TearDown();
    }

    // Whether domain sends into the connection, and whether the connection
    // delivers to it.
    bool SendsTo(sl::SerialDomain& domain) {
        // The sink table belongs to the domain, so it is read under the domain lock. The key is
        // the client's top sink connector, which is the entry that attaching for sending has to
        // add.
        hx::threading::Lock lock(domain.GetDomainLock());
        return domain.mConnectedSinks.count(mPair.mClient->GetTopSinkConnector()) != 0;
    }
    static bool Receives(sl::SerialDomain& domain) { return domain.GetReceiveCount() > 0; }

    // Attaching and detaching through provider for each direction value;
    // domain is the provider's serial domain.
    template <class Provider>
    void ExpectAttachmentByDirection(Provider& provider, sl::SerialDomain& domain) {
        // The direction is a plain int so that the table can also hold 0 and 4, which select
        // neither side. The rows show that 1 receives, 2 sends and 3 does both.
        struct Row {
            int direction;
            bool sends, receives;
        };
        for (const Row& row : {Row{0, false, false}, Row{1, false, true}, Row{2, true, false}, Row{3, true, true},
                               Row{4, false, false}}) {
            SCOPED_TRACE(row.direction);
            const auto direction = static_cast<ServiceNodeInterface::ServiceDirection>(row.direction);
            // NoError is expected for 0 and 4 too: a direction that selects nothing is accepted
            // and simply attaches nothing.
            EXPECT_EQ(provider.AddPeerConnection(*mPeer, direction), hx::NoError);
            EXPECT_EQ(SendsTo(domain), row.sends);
            EXPECT_EQ(Receives(domain), row.receives);
            // Removing with the same direction brings the domain back to fully detached, so one
            // row cannot influence the next.
            EXPECT_EQ(provider.RemovePeerConnection(*mPeer, direction), hx::NoError);
            EXPECT_FALSE(SendsTo(domain));
            EXPECT_FALSE(Receives(domain));
        }
        // Removing the sending side keeps the receiving one.
        provider.AddPeerConnection(*mPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
        provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::SEND);
        EXPECT_FALSE(SendsTo(domain));
        EXPECT_TRUE(Receives(domain));
        // Taking away the remaining side leaves the domain detached, so the provider is not still
        // attached to the peer when the calling test destroys it.
        provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::RECEIVE);
        EXPECT_FALSE(Receives(domain));
    }

    stack_test::FactoryPair mPair;
    hx::smart_ptr::Ptr<al::PeerConnection> mPeer;
};

TEST_F(StreamSubProviderTest, TheWindowManagerProviderBuildsItsManagerAndAttachesItByDirection) {
    // Declared before the provider and therefore destroyed after it: the manager keeps a pointer
    // to this store, not a copy, as the address comparison below shows.
    hx::configuration::MapPropertyStore settings;
    ServiceProviderForWindowManager provider(nullptr, nullptr, zelto::Handle(0x05000001, 7), settings);
    // Fatal on purpose, because the following lines dereference the manager.
    ASSERT_TRUE(provider.mWindowManager);
    EXPECT_EQ(provider.mWindowManager->GetSettingsStore(), &settings) << "the manager keeps the given store";
    // This query answers with an error code, so NoError means yes; the two after it answer with a
    // plain bool.
    EXPECT_EQ(provider.mWindowManager->HasPaintingAbilities(), hx::NoError);
    EXPECT_TRUE(provider.mWindowManager->HasCapturingAbilities());
    EXPECT_TRUE(provider.mWindowManager->HasRecordingAbilities());
    EXPECT_EQ(provider.mNodeHandle, zelto::Handle(0x05000001, 7));
    EXPECT_EQ(provider.mDesktopSwitching, nullptr);
    EXPECT_TRUE(provider.IsInactive());
    EXPECT_EQ(provider.GetStreamBasedInterface(), &provider);
    ExpectNoProperties(provider);
    // The manager is itself the serial domain that gets attached, so it is passed directly.
    ExpectAttachmentByDirection(provider, *provider.mWindowManager);
}

TEST_F(StreamSubProviderTest, TheShowOwnMouseProviderAttachesItsClientByDirection) {
    ServiceProviderForShowOwnMouse::ServerPtr server(new service::remote_control::InputControlServer_unix);
    ServiceProviderForShowOwnMouse provider(nullptr, server, zelto::Handle(0x05000002, 9));
    EXPECT_EQ(provider.mNodeHandle, zelto::Handle(0x05000002, 9));
    // The test passes no channel number to the constructor, so the id must already be set by the
    // provider or its client.
    EXPECT_EQ(provider.mShowOwnMouseClient.GetChannelId(), 0x3ED4);
    EXPECT_TRUE(provider.IsInactive());
    ExpectNoProperties(provider);
    ExpectAttachmentByDirection(provider, provider.mShowOwnMouseClient);
}

TEST(StreamSubProviderPause, TheWindowManagerProviderPausesTheCaptureOnlyWhereTheStateAllows) {
    hx::configuration::MapPropertyStore settings;
    ServiceProviderForWindowManager provider(nullptr, nullptr, zelto::Handle(), settings);
    // The manager is watched directly, so the checks can tell a changed provider state from a call
    // that really reached the capture.
    service_layer::WindowManagerInterface& manager = *provider.mWindowManager;
    EXPECT_EQ(provider.PauseService(true), hx::zelto_ServiceIsInactive);
    EXPECT_FALSE(manager.IsGrabbingPausing()) << "an inactive provider leaves the capture alone";
    provider.Activate();
    // An active provider that is not paused has nothing to resume, which is reported differently
    // from being inactive.
    EXPECT_EQ(provider.PauseService(false), hx::zelto_ServiceAlreadyRunning);
    EXPECT_EQ(provider.PauseService(true), hx::NoError);
    EXPECT_TRUE(provider.IsPaused());
    EXPECT_TRUE(manager.IsGrabbingPausing());
    // A second pause is refused without touching the capture.
    manager.PauseVisualGrabbing(false);
    // The capture flag was cleared by hand just before. If the refused pause were still forwarded,
    // the flag would be set again and the next check would fail.
    EXPECT_EQ(provider.PauseService(true), hx::zelto_ServiceAlreadyPaused);
    EXPECT_FALSE(manager.IsGrabbingPausing());
    EXPECT_EQ(provider.PauseService(false), hx::NoError);
    EXPECT_FALSE(provider.IsPaused());
    EXPECT_FALSE(provider.IsInactive());
    EXPECT_FALSE(manager.IsGrabbingPausing());
    provider.Deactivate();
    // The inactive state is reported ahead of the running one: the same call on an active provider
    // gave zelto_ServiceAlreadyRunning above.
    EXPECT_EQ(provider.PauseService(false), hx::zelto_ServiceIsInactive);
}

TEST(StreamSubProviderPause, TheShowOwnMouseProviderSwitchesSamplingOnlyWhereTheStateAllows) {
    ServiceProviderForShowOwnMouse::ServerPtr server(new service::remote_control::InputControlServer_unix);
    ServiceProviderForShowOwnMouse provider(nullptr, server, zelto::Handle());
    service_layer::ShowOwnMouseClient& client = provider.mShowOwnMouseClient;
    // Sampling is switched on first, so that a pause wrongly forwarded by the inactive provider
    // would be visible as a change to off.
    client.EnableShowOwnMouse();
    EXPECT_EQ(provider.PauseService(true), hx::zelto_ServiceIsInactive);
    EXPECT_TRUE(client.IsShowingOwnMouse()) << "an inactive provider leaves the client alone";
    provider.Activate();
    EXPECT_EQ(provider.PauseService(false), hx::zelto_ServiceAlreadyRunning);
    EXPECT_TRUE(client.IsShowingOwnMouse());
    EXPECT_EQ(provider.PauseService(true), hx::NoError);
    EXPECT_FALSE(client.IsShowingOwnMouse());
    // Pausing a paused provider does not call DisableShowOwnMouse.
    client.EnableShowOwnMouse();
    // The client was enabled by hand while the provider stayed paused, so a forwarded second pause
    // would turn it off again.
    EXPECT_EQ(provider.PauseService(true), hx::zelto_ServiceAlreadyPaused);
    EXPECT_TRUE(client.IsShowingOwnMouse());
    client.DisableShowOwnMouse();
    // Resuming a paused provider shows the pointer, the state active.
    EXPECT_EQ(provider.PauseService(false), hx::NoError);
    EXPECT_FALSE(provider.IsPaused());
    EXPECT_TRUE(client.IsShowingOwnMouse());
    // The server's own flag is checked as well, which shows that enabling went through the client
    // to the server and did not stop at the client's state.
    EXPECT_TRUE(server->mShowingOwnMouse);
}

TEST(StreamSubProviderWindowEvent, TheSlotLooksTheNodeUpUnderTheDomainLockAndChangesNothing) {
    hx::configuration::MapPropertyStore settings;
    // Held by unique_ptr so that the test can destroy the provider halfway, while the separate
    // manager pointer keeps the manager and its event alive.
    auto provider = std::make_unique<ServiceProviderForWindowManager>(nullptr, nullptr, zelto::Handle(), settings);
    ServiceProviderForWindowManager::ManagerPtr manager = provider->mWindowManager;
    service_layer::WindowManagerInterface::CapturingWindowEvent& event = *manager->GetCapturingWindowEvent();
    const hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> window(new SubProviderWindow(0x400001));
    // The second pass emits an empty window pointer, which the slot has to cope with as well.
    for (const bool withWindow : {true, false}) {
        SCOPED_TRACE(withWindow);
        // Held here, the domain lock keeps the slot (on another thread) waiting.
        std::atomic<bool> emitted(false);
        // Declared outside the locked block so that the join can come after the unlock. Joining
        // while the lock is held would deadlock, since the emitter is waiting for that lock.
        std::thread emitter;
        {
            hx::threading::Lock lock(manager->GetDomainLock());
            // Everything is captured by reference; that holds because the thread is joined before
            // the flag goes out of scope at the end of the pass.
            emitter = std::thread([&] {
                event(hx::windows::TopLevelWindowInfo::NameChanged,
                      withWindow ? window : hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo>());
                emitted = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Must stay a non-fatal check: returning here would destroy a joinable thread, and
            // that ends the whole process through std::terminate.
            EXPECT_FALSE(emitted) << "the slot waits for the domain lock";
        }
        emitter.join();
        EXPECT_TRUE(emitted);
    }
    std::list<unsigned int> windows;
    manager->GetWindowList(windows);
    EXPECT_TRUE(windows.empty()) << "an event changes nothing";
    EXPECT_TRUE(provider->IsInactive());
    // Gone, the provider's slot is no longer connected: the manager it
    // released emits to nobody.
    provider.reset();
    // A count of one means the local pointer is the only owner left, so the destroyed provider has
    // given up its reference.
    EXPECT_EQ(manager->GetRefCount(), 1);
    // A slot still connected at this point would run on the destroyed provider, so the emission
    // itself is the test.
    event(hx::windows::TopLevelWindowInfo::NameChanged, window);
}

}  // namespace
