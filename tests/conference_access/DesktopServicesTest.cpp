// The facade's desktop services: the desktop-transfer, remote-control and
// overlay-pointer providers made with the facade, one desktop transfer at a
// time with its picture signals connected once however many transfers
// used them, the grant reaching the remote-control provider, the viewer's
// focus events, and the internal viewer window ("Preview", 640 x 480 for
// an empty rectangle, whatever the caption).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "CallBacks.h"
#include "Command.h"
#include "MessageLoop.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "zelto/StandardInterface.h"

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> DesktopFacadeBase;
using zelto::Handle;

// The facade, with the dispatch's grant decision open to the test.
class DesktopFacade : public DesktopFacadeBase {
public:
    DesktopFacade(sl::RPC_Server* server, void* switching, bool ownThread)
        : DesktopFacadeBase(server, switching, ownThread) {}
    using DesktopFacadeBase::ChangeGrant;
};

struct DesktopSeen {
    std::atomic<int> parts{0};
    std::atomic<int> focus{0};
};

void DesktopPartSeen(zelto::FlatInterfaceFacade*, Handle, int, int, int, int, void*, zelto::EventId, hx::ErrorID,
                     void* context) {
    ++static_cast<DesktopSeen*>(context)->parts;
}

void DesktopFocusSeen(zelto::FlatInterfaceFacade*, Handle, zelto::EventId, hx::ErrorID, void* context) {
    ++static_cast<DesktopSeen*>(context)->focus;
}

zelto::TransferConnectionDescriptor DesktopDescriptor(zelto::ServiceTypeId type, std::uint32_t counter) {
    zelto::TransferConnectionDescriptor d;
    d.mServiceType = type;
    d.mServicePoint = Handle(0x04FFFFFFu, type << 24 | 1);
    d.mTransfer = Handle(0x05FFFFFFu, counter);
    return d;
}

bool DesktopWait(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Runs what is queued for this (the message loop's) thread meanwhile.
        hx::MessageLoop::GetDynamicSingletonPtr()->WaitEx(hx::threading::ThreadObj::EmptyEventList(), 20);
    }
    return true;
}

}  // namespace

TEST(DesktopServicesTest, LongLivedProvidersAndOneDesktopTransferAtATime) {
    DesktopFacade facade(nullptr, nullptr, true);
    auto& factory = facade.ServiceFactory();
    al::ServiceProviderForDesktopTransfer* desktop = facade.GetServiceProviderForDesktopTransfer();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(facade.GetServiceProviderForRemoteControl(), &factory.RemoteControlProvider());
    EXPECT_TRUE(desktop->WindowManager().GetVisibleMonitorRegion() ==
                hx::Region(hx::Rect(-16000, -16000, 16000, 16000)));

    // Remote control and the overlay pointer: the same provider each time.
    for (zelto::ServiceTypeId type : {3u, 4u}) {
        zelto::TransferConnectionDescriptor a = DesktopDescriptor(type, 1), b = DesktopDescriptor(type, 2);
        ASSERT_EQ(factory.SelectAndCreateServiceProvider(a), 0);
        ASSERT_EQ(factory.SelectAndCreateServiceProvider(b), 0);
        EXPECT_EQ(a.mProvider, b.mProvider);
        EXPECT_EQ(b.mProvider, type == 3 ? static_cast<al::ServiceProviderInterface*>(&factory.RemoteControlProvider())
                                         : &factory.OverlayPeerProvider());
    }

    // Three desktop transfers one after the other, a second refused while
    // one is in use; the picture signals then reach the facade once.
    DesktopSeen seen;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        zelto::TransferConnectionDescriptor d = DesktopDescriptor(1, 10 + k), refused = DesktopDescriptor(1, 20 + k);
        ASSERT_EQ(factory.SelectAndCreateServiceProvider(d), 0);
        EXPECT_EQ(d.mProvider, desktop);
        EXPECT_EQ(desktop->mTransferHandle, d.mTransfer);
        refused.mProvider = nullptr;
        EXPECT_EQ(factory.SelectAndCreateServiceProvider(refused), hx::zelto_TooManyTransfers);
        EXPECT_EQ(refused.mProvider, nullptr);
        EXPECT_EQ(factory.DesktopTransferCount(), 1);
        --desktop->mTransferCount;
        --desktop->mReferenceCount;
        factory.ReleaseProvider(desktop, 1);
        EXPECT_EQ(factory.DesktopTransferCount(), 0);
    }
    const Handle last(0x05FFFFFFu, 13);
    ASSERT_EQ(facade.DesktopTransferService_RegisterDesktopPartCallback(last, 37, DesktopPartSeen, &seen), 0);
    hx::smart_ptr::Ptr<hx::Bitmap> picture(new hx::Bitmap(4, 4, false));
    desktop->mBitmapPartChangedEvent(last, hx::Rect(0, 0, 2, 2), picture->GetPixels(), picture);
    ASSERT_TRUE(hx_test::RunOnThread(*facade.GetInternalMsgThreadInfo()->threadObj(), [] {}));
    EXPECT_EQ(seen.parts.load(), 1);

    // The viewer's focus events reach the single-handle handlers.
    ASSERT_EQ(facade.RegisterEventHandler(85, DesktopFocusSeen, &seen, false), 0);
    desktop->mViewerFocusEvent(Handle(), 85, hx::NoError);
    ASSERT_TRUE(hx_test::RunOnThread(*facade.GetInternalMsgThreadInfo()->threadObj(), [] {}));
    EXPECT_EQ(seen.focus.load(), 1);

    // A grant the dispatch decides reaches the remote-control provider.
    const Handle anna(0x01000001u, 1);
    facade.ChangeGrant(anna);
    EXPECT_EQ(factory.RemoteControlProvider().GetGrantedController(), anna);
    facade.ChangeGrant(Handle());
    EXPECT_TRUE(factory.RemoteControlProvider().GetGrantedController().IsNone());
}

TEST(DesktopServicesTest, InternalViewerWindowIsAPreviewWhateverTheCaption) {
    DesktopFacade facade(nullptr, nullptr, false);
    std::uint64_t id = 77;
    std::string text = "kept";
    EXPECT_EQ(facade.DesksharingServices_CreateInternalViewerInstance(0, hx::Rect(), hx::Rect(), "My caption", id, text),
              0);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(text, "kept");
    ASSERT_TRUE(DesktopWait([] {
        return hx_test::RunCommand("xwininfo -name Preview 2>/dev/null").find("Width: 640") != std::string::npos;
    })) << hx_test::RunCommand("xwininfo -root -tree 2>/dev/null");
    const std::string info = hx_test::RunCommand("xwininfo -name Preview 2>/dev/null");
    EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
    EXPECT_EQ(hx_test::RunCommand("xwininfo -name 'My caption' 2>/dev/null").find("Width"), std::string::npos);
    EXPECT_EQ(facade.DesksharingServices_DestroyInternalViewerInstance(id), 0);
    EXPECT_EQ(facade.DesksharingServices_DestroyInternalViewerInstance(123456), 0);
}
