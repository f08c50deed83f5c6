// The desktop-transfer provider without a viewer window: its properties,
// the pixel memory it hands out for the composed desktop (addresses into
// the bitmap itself, no pixel copied), the focus event, pausing and
// activating both sub-providers, the remembered receiving connection, and
// sending and receiving with the capture, the shared pointer and the
// recorder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../serialization/stack/FactoryLoopback.h"
#include "GlobalProperties.h"
#include "PeerConnection.h"
#include "ServiceProviderForDesktopTransfer.h"
#include "XServer.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/PropertyStore.h"
#include "graphic/Bitmap.h"

namespace {

using al::ServiceNodeInterface;
using al::ServiceProviderForDesktopTransfer;
typedef ServiceProviderForDesktopTransfer::BitmapPtr DesktopBitmapPtr;

// The fixture gives this handle to its provider, so the recorder below can check that bitmap
// events carry the provider's transfer handle.
const zelto::Handle kTransfer(0x05000007, 3);

// Every event of the three bitmap signals and the focus signal.
class DesktopEvents : public hx::delegate::comfort::CallBack {
public:
    // One reported change. Keeping the bitmap pointer next to the address lets a test compare the
    // bitmap's identity and then read the pixel at first.
    struct Part {
        hx::Rect rect;
        void* first;
        DesktopBitmapPtr bitmap;
    };
    explicit DesktopEvents(ServiceProviderForDesktopTransfer& provider) {
        provider.mBitmapReallocatedEvent.connect(this, &DesktopEvents::OnRealloc);
        provider.mBitmapResizedEvent.connect(this, &DesktopEvents::OnResize);
        provider.mBitmapPartChangedEvent.connect(this, &DesktopEvents::OnPart);
        provider.mViewerFocusEvent.connect(this, &DesktopEvents::OnFocus);
        provider.mCloseViewerRequest.connect(this, &DesktopEvents::OnClose);
    }
    // The recorder is a local of the test and goes before the provider, so it must leave the
    // signals first; otherwise a later event would call a destroyed object.
    ~DesktopEvents() { disconnect_all(); }
    void OnRealloc(zelto::Handle handle, void* first, int size) {
        // Checked inside the handler, so the test that provokes an event need not check its
        // handle. This ties the recorder to a provider whose mTransferHandle is kTransfer.
        EXPECT_EQ(handle, kTransfer);
        reallocs.push_back(std::make_pair(first, size));
    }
    void OnResize(zelto::Handle handle) {
        EXPECT_EQ(handle, kTransfer);
        ++resizes;
    }
    void OnPart(zelto::Handle handle, hx::Rect rect, void* first, DesktopBitmapPtr bitmap) {
        EXPECT_EQ(handle, kTransfer);
        parts.push_back(Part{rect, first, bitmap});
    }
    void OnFocus(zelto::Handle handle, zelto::EventId event, hx::ErrorID result) {
        // Unlike the bitmap events, the focus event is expected with a default handle, not with
        // kTransfer.
        EXPECT_EQ(handle, zelto::Handle());
        EXPECT_EQ(result, hx::NoError);
        focus.push_back(event);
    }
    void OnClose() { ++closes; }

    std::vector<std::pair<void*, int>> reallocs;
    int resizes = 0;
    std::vector<Part> parts;
    std::vector<zelto::EventId> focus;
    int closes = 0;
};

// A bitmap whose pixel (x, y) holds x << 16 | y.
DesktopBitmapPtr DesktopFixtureBitmap(int w, int h) {
    // The value tells where a pixel lies, so reading one through a bare address proves which pixel
    // the address means: (40, 30) holds 40 * 65536 + 30 = 2621470. Rows follow each other without
    // padding, as the index y * w + x requires.
    DesktopBitmapPtr bitmap(new hx::Bitmap(w, h, false));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bitmap->GetPixels()[y * w + x] = static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y);
    return bitmap;
}

// Holds a provider that has no connection and no open viewer, together with the settings store it
// writes to. Tests drive it through its public calls and signal handlers and look at its members
// directly.
class DesktopTransferProviderTest : public ::testing::Test {
protected:
    DesktopTransferProviderTest() : provider(nullptr, nullptr, zelto::Handle(), settings) {
        // The constructor was given a default handle; the real one is set afterwards, before a
        // test can connect its recorder.
        provider.mTransferHandle = kTransfer;
    }

    int ShowRemoteMouse() {
        // The tests expect 0 or 1, so a lookup that leaves value alone shows up as -1 and fails
        // the comparison.
        std::int32_t value = -1;
        settings.GetPropertyAsInt("ShowRemoteMouse", value, true);
        return value;
    }

    // Declared before provider, because members are made in this order and destroyed in reverse:
    // the store exists before the provider receives it and outlives it.
    hx::configuration::MapPropertyStore settings;
    ServiceProviderForDesktopTransfer provider;
};

TEST_F(DesktopTransferProviderTest, ANewProviderIsPausedUndefinedAndSizedLikeTheManagersBitmap) {
    EXPECT_TRUE(provider.WindowManager().IsPaintPausing()) << "painting runs only while receiving";
    EXPECT_EQ(provider.WindowManager().GetSettingsStore(), &settings);
    std::string mode;
    EXPECT_EQ(provider.GetPropertyAsString("ViewerMode", mode), hx::NoError);
    EXPECT_EQ(mode, "Undefined");
    int width = 0, height = 0;
    EXPECT_EQ(provider.GetPropertyAsInt("DesktopWidth", width), hx::NoError);
    EXPECT_EQ(provider.GetPropertyAsInt("DesktopHeight", height), hx::NoError);
    const DesktopBitmapPtr initial = provider.WindowManager().GetBitmap();
    // Stops the test here when there is no bitmap, since the next lines dereference it.
    ASSERT_TRUE(initial);
    EXPECT_EQ(width, initial->GetWidth());
    EXPECT_EQ(height, initial->GetHeight());
    // Unknown names and wrong kinds.
    std::string text = "kept";
    // Both start values are checked again at the end, which shows that a refused read leaves its
    // out-parameter untouched.
    int number = 9;
    EXPECT_EQ(provider.GetPropertyAsString("DesktopWidth", text), hx::zelto_UnknownProperty);
    EXPECT_EQ(provider.GetPropertyAsInt("ViewerMode", number), hx::zelto_UnknownProperty);
    // The caption can be set, as the next test shows, but not read back; DesktopWidth is the
    // opposite case, readable but refused when set.
    EXPECT_EQ(provider.GetPropertyAsString("InternalViewerCaption", text), hx::zelto_UnknownProperty);
    EXPECT_EQ(provider.SetPropertyAsInt("ViewerMode", 1), hx::zelto_UnknownProperty);
    EXPECT_EQ(provider.SetPropertyAsString("InternalViewerZoom", "1"), hx::zelto_UnknownProperty);
    EXPECT_EQ(provider.SetPropertyAsInt("DesktopWidth", 5), hx::zelto_UnknownProperty);
    EXPECT_EQ(provider.SetPropertyAsString("Foo", "x"), hx::zelto_UnknownProperty);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 9);
}

TEST_F(DesktopTransferProviderTest, ViewerModeWritesTheRemotePointerSettingAndZoomOnlyOneSetsTheFlag) {
    std::string mode;
    EXPECT_EQ(provider.SetPropertyAsString("ViewerMode", "SharedMemory"), hx::NoError);
    // The viewer mode has a side effect on the settings store: SharedMemory turns ShowRemoteMouse
    // on and InternalViewer turns it off. Checking 1 first and 0 second shows that each mode
    // writes the value, not just the first one.
    EXPECT_EQ(ShowRemoteMouse(), 1);
    provider.GetPropertyAsString("ViewerMode", mode);
    EXPECT_EQ(mode, "SharedMemory");
    EXPECT_EQ(provider.SetPropertyAsString("ViewerMode", "InternalViewer"), hx::NoError);
    EXPECT_EQ(ShowRemoteMouse(), 0);
    provider.GetPropertyAsString("ViewerMode", mode);
    EXPECT_EQ(mode, "InternalViewer");
    EXPECT_EQ(provider.SetPropertyAsString("ViewerMode", "Foo"), hx::zelto_UnknownProperty);
    provider.GetPropertyAsString("ViewerMode", mode);
    EXPECT_EQ(mode, "InternalViewer") << "an unknown mode keeps the mode";
    EXPECT_EQ(ShowRemoteMouse(), 0);

    EXPECT_TRUE(provider.mZoom);
    // The flag starts true, so 2 has to clear it before 1 can be seen to set it. With the order
    // reversed, setting 1 would prove nothing.
    EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerZoom", 2), hx::NoError);
    EXPECT_FALSE(provider.mZoom) << "only 1 sets the flag";
    EXPECT_EQ(provider.SetPropertyAsInt("InternalViewerZoom", 1), hx::NoError);
    EXPECT_TRUE(provider.mZoom);
    EXPECT_EQ(provider.SetPropertyAsString("InternalViewerCaption", "Partner"), hx::NoError);
    EXPECT_EQ(provider.mCaption, "Partner");
    EXPECT_EQ(provider.SetPropertyAsString("InternalViewerSimpleUrlPush", "push"), hx::NoError);
    EXPECT_EQ(provider.mPushAddress, "push");
    EXPECT_EQ(provider.SetPropertyAsInt(al::GlobalProperties::internal_zelto_settings::InternalViewerOwnerPn, 77),
              hx::NoError);
    EXPECT_EQ(provider.mViewerOwner, 77);
}

TEST_F(DesktopTransferProviderTest, PixelMemoryPointsIntoTheBitmapItselfAndIsReportedOnlyWhenItChanges) {
    DesktopEvents events(provider);
    const int w = 64, h = 48;
    DesktopBitmapPtr bitmap = DesktopFixtureBitmap(w, h);
    // An origin other than (0, 0) separates the start of the buffer from the first visible pixel.
    // Row 2, column 3 of a bitmap 64 wide is pixel 2 * 64 + 3 = 131, so the reported address lies
    // 524 bytes behind base.
    bitmap->SetOrigin(hx::Point(3, 2));
    provider.BitmapReallocSignalHandler(bitmap);
    unsigned char* const base = reinterpret_cast<unsigned char*>(bitmap->GetPixels());
    ASSERT_EQ(events.reallocs.size(), 1u);
    EXPECT_EQ(events.reallocs[0].first, base + 4 * (2 * w + 3));
    // The size covers the whole buffer, 64 * 48 * 4 = 12288 bytes, and is not reduced by the 524
    // bytes the origin skips.
    EXPECT_EQ(events.reallocs[0].second, w * h * 4);
    EXPECT_EQ(events.resizes, 1) << "from the manager's 800 x 600";
    int width = 0;
    provider.GetPropertyAsInt("DesktopWidth", width);
    EXPECT_EQ(width, w);
    // The same memory again: nothing.
    provider.BitmapReallocSignalHandler(bitmap);
    EXPECT_EQ(events.reallocs.size(), 1u);
    EXPECT_EQ(events.resizes, 1);

    // Two changed rectangles: two parts in the order of the cost cover,
    // each pointing at its own top-left pixel of the same bitmap.
    bitmap->SetOrigin(hx::Point(0, 0));
    // With the origin back at (0, 0), rectangle coordinates and pixel coordinates agree, so the
    // value read at a part's address can be compared with the part's own corner.
    provider.BitmapReallocSignalHandler(bitmap);
    hx::smart_ptr::Ptr<hx::Region> changed(new hx::Region(hx::Rect(2, 3, 10, 8)));
    changed->AddRect(hx::Rect(40, 30, 60, 44));
    hx::Rectlist expected;
    // The expected rectangles come from the region's own cost cover instead of being written out,
    // so the test follows its order. The count is asserted next because the loop indexes both
    // lists.
    changed->MinimizeRectCosts(1, 100, expected);
    ASSERT_EQ(expected.size(), 2u);
    provider.BitmapPartChangeSignalHandler(changed);
    ASSERT_EQ(events.parts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const hx::Rect& r = events.parts[i].rect;
        EXPECT_EQ(r, expected[i]);
        EXPECT_EQ(events.parts[i].bitmap.get(), bitmap.get()) << "the bitmap itself travels";
        // Reads through the reported address. A part starting at (2, 3) must yield 2 * 65536 + 3 =
        // 131075; a wrong row length or a missed offset would hit another pixel.
        EXPECT_EQ(*static_cast<std::uint32_t*>(events.parts[i].first),
                  static_cast<std::uint32_t>(r.left) << 16 | static_cast<std::uint32_t>(r.top));
    }

    // Beyond the right edge: reported with left equal to right, inside the buffer.
    events.parts.clear();
    provider.BitmapPartChangeSignalHandler(hx::smart_ptr::Ptr<hx::Region>(new hx::Region(hx::Rect(100, 10, 120, 90))));
    ASSERT_EQ(events.parts.size(), 1u);
    // The rectangle is clipped to the 64 x 48 bitmap: left 100 and right 120 both become 64,
    // bottom 90 becomes 48, and top 10 stays. The part is empty in width but still reported.
    EXPECT_EQ(events.parts[0].rect, hx::Rect(w, 10, w, h));
    EXPECT_LE(static_cast<unsigned char*>(events.parts[0].first), base + 4 * w * h);

    // A resize; then no bitmap at all.
    DesktopBitmapPtr wider = DesktopFixtureBitmap(80, 48);
    // Only the width differs, 80 instead of 64, and that is enough for a second resize event.
    provider.BitmapReallocSignalHandler(wider);
    EXPECT_EQ(events.resizes, 2);
    provider.BitmapReallocSignalHandler(DesktopBitmapPtr());
    // Looks at the last entry rather than at a fixed index, as the test does not pin down how many
    // reports came before. A null bitmap is announced with a null address and size 0, so that
    // receivers let go of the old memory.
    EXPECT_EQ(events.reallocs.back(), std::make_pair(static_cast<void*>(nullptr), 0));
    EXPECT_EQ(provider.mWidth, 0);
    EXPECT_EQ(provider.mHeight, 0);
}

// A handler of either bitmap event that reads the provider back sees the
// new bitmap, its size and its memory, never the ones it replaces.
class DesktopTransferRereader : public hx::delegate::comfort::CallBack {
public:
    // A snapshot of the provider taken while an event is being delivered. The pointers serve for
    // comparison only and are not dereferenced.
    struct Seen {
        void* bitmap;
        void* pixels;
        int width;
        int height;
    };
    explicit DesktopTransferRereader(ServiceProviderForDesktopTransfer& provider) : mProvider(provider) {
        provider.mBitmapReallocatedEvent.connect(this, &DesktopTransferRereader::OnRealloc);
        provider.mBitmapResizedEvent.connect(this, &DesktopTransferRereader::OnResize);
    }
    ~DesktopTransferRereader() { disconnect_all(); }
    void OnRealloc(zelto::Handle, void*, int) { onRealloc.push_back(Read()); }
    void OnResize(zelto::Handle) { onResize.push_back(Read()); }
    // Called from inside both handlers, so it sees the provider's state at the moment of the
    // signal. If an event were sent before the members and the size were updated, the snapshot
    // would hold the old values.
    Seen Read() const {
        Seen seen{mProvider.mDesktopBitmap.get(), mProvider.mPixelAddress, -1, -1};
        mProvider.GetPropertyAsInt("DesktopWidth", seen.width);
        mProvider.GetPropertyAsInt("DesktopHeight", seen.height);
        return seen;
    }
    std::vector<Seen> onRealloc;
    std::vector<Seen> onResize;

private:
    ServiceProviderForDesktopTransfer& mProvider;
};

TEST_F(DesktopTransferProviderTest, HandlersOfTheBitmapEventsReadTheNewBitmapBack) {
    DesktopTransferRereader reader(provider);
    // The second round replaces a bitmap the test itself supplied, and both dimensions change
    // between the rounds, so an old width or height cannot pass for the new one.
    for (const auto& size : {std::make_pair(64, 48), std::make_pair(80, 30)}) {
        reader.onRealloc.clear();
        reader.onResize.clear();
        DesktopBitmapPtr bitmap = DesktopFixtureBitmap(size.first, size.second);
        provider.BitmapReallocSignalHandler(bitmap);
        ASSERT_EQ(reader.onRealloc.size(), 1u);
        ASSERT_EQ(reader.onResize.size(), 1u);
        // Both snapshots must agree with the new bitmap, so the test holds whichever of the two
        // events is sent first.
        for (const DesktopTransferRereader::Seen& seen : {reader.onRealloc[0], reader.onResize[0]}) {
            EXPECT_EQ(seen.bitmap, bitmap.get());
            // No origin is set on these bitmaps, so the address equals the start of the pixels.
            EXPECT_EQ(seen.pixels, static_cast<void*>(bitmap->GetPixels()));
            EXPECT_EQ(seen.width, size.first);
            EXPECT_EQ(seen.height, size.second);
        }
    }
}

TEST_F(DesktopTransferProviderTest, OnlyItsOwnModelsFocusIsReported) {
    DesktopEvents events(provider);
    provider.OnInternalViewerReceivedFocus(provider.mViewerModel.get(), true);
    provider.OnInternalViewerReceivedFocus(provider.mViewerModel.get(), false);
    // A model of the same type that does not belong to the provider. Its focus must add nothing,
    // which is why the list below ends after two entries: 85 for focus gained and 86 for focus
    // lost.
    service_layer::BitmapViewProperties other(10, 10);
    provider.OnInternalViewerReceivedFocus(&other, true);
    EXPECT_EQ(events.focus, (std::vector<zelto::EventId>{85, 86}));
}

TEST_F(DesktopTransferProviderTest, PausingReachesBothSubProvidersAndKeepsItsOwnState) {
    // Pausing needs an active service, so this answer comes before Activate is called.
    EXPECT_EQ(provider.PauseService(true), hx::zelto_ServiceIsInactive);
    provider.Activate();
    EXPECT_FALSE(provider.mShowOwnMouseProvider.IsInactive());
    EXPECT_FALSE(provider.mWindowManagerProvider.IsInactive());
    // The pointer provider paused already: its 54 is answered, the manager still pauses.
    EXPECT_EQ(provider.mShowOwnMouseProvider.PauseService(true), hx::NoError);
    // The answer of the pointer provider is passed on, yet it does not cut the call short: the
    // checks below show that the window manager was paused all the same.
    EXPECT_EQ(provider.PauseService(true), hx::zelto_ServiceAlreadyPaused);
    EXPECT_TRUE(provider.mWindowManagerProvider.IsPaused());
    EXPECT_TRUE(provider.WindowManager().IsGrabbingPausing());
    // Pausing is handed down to the sub-providers, so IsPaused of the outer provider does not tell
    // whether they are paused.
    EXPECT_FALSE(provider.IsPaused()) << "its own state stays";
    EXPECT_EQ(provider.PauseService(false), hx::NoError);
    EXPECT_FALSE(provider.WindowManager().IsGrabbingPausing());
    provider.Deactivate();
    EXPECT_TRUE(provider.IsInactive());
    EXPECT_TRUE(provider.mShowOwnMouseProvider.IsInactive());
    EXPECT_TRUE(provider.mWindowManagerProvider.IsInactive());
}

TEST_F(DesktopTransferProviderTest, ReceivingInModeZeroAnswers51YetResumesPaintingAndStoppingClosesNothing) {
    DesktopEvents events(provider);
    // No viewer mode has been set, so there is nowhere to show the desktop and the call reports an
    // error. Painting is resumed even so, which means that StopReceiving is still needed to pause
    // it again.
    EXPECT_EQ(provider.StartReceiving(), hx::zelto_UninitializedProperty);
    EXPECT_FALSE(provider.WindowManager().IsPaintPausing());
    EXPECT_FALSE(provider.mViewerOpen);
    EXPECT_FALSE(provider.mSharedMemory);
    EXPECT_EQ(provider.StopReceiving(), hx::NoError);
    EXPECT_EQ(events.closes, 0) << "no viewer was requested";
    EXPECT_TRUE(provider.WindowManager().IsPaintPausing());

    provider.SetPropertyAsString("ViewerMode", "SharedMemory");
    EXPECT_EQ(provider.StartReceiving(), hx::NoError);
    // The flag follows receiving, not the mode: it is set by the start and cleared by the stop
    // although the mode stays SharedMemory.
    EXPECT_TRUE(provider.mSharedMemory);
    EXPECT_EQ(provider.StopReceiving(), hx::NoError);
    EXPECT_FALSE(provider.mSharedMemory);
}

// Counts the viewer model's pointer reports.
class DesktopPointerShapes : public hx::delegate::comfort::CallBack {
public:
    ~DesktopPointerShapes() { disconnect_all(); }
    void On(service_layer::InputEvents::MOUSE_SHAPE_NAME shape) { shapes.push_back(shape); }
    std::vector<service_layer::InputEvents::MOUSE_SHAPE_NAME> shapes;
};

TEST_F(DesktopTransferProviderTest, APartnersPointerReachesTheViewerModelAndTheWindowManager) {
    typedef service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording::Manager Manager;
    // The test needs members of the concrete manager. Casting to a reference throws when the type
    // is another one, so the test fails here instead of going on with a null pointer.
    Manager& manager = dynamic_cast<Manager&>(provider.WindowManager());
    DesktopPointerShapes model;
    provider.mViewerModel->mMouseShapeEvent.connect(&model, &DesktopPointerShapes::On);
    // As the shared-pointer client reports a received pointer: the middle
    // of the desktop, normalised.
    provider.mShowOwnMouseProvider.mShowOwnMouseClient.mShowOwnMouseSignal(
        zelto::Handle(), service_layer::InputEvents::rfbNone, hx::Point(16384, 16384), 0, false);
    EXPECT_EQ(model.shapes.size(), 1u) << "the viewer model draws it";
    // Held to the end of the test, so the position is read under the collector's lock.
    hx::threading::Lock lock(&manager.mCollector.mLock);
    // The position arrives normalised and is kept in pixels: 16384 in both directions becomes
    // (400, 300), the middle of the 800 x 600 bitmap the manager starts with.
    EXPECT_EQ(manager.mMousePos, hx::Point(400, 300)) << "the manager takes note of it";
}

// Adds a connected pair of endpoints to the stack test and wraps the client side in a
// PeerConnection, the form in which a provider is given its connections.
class DesktopTransferConnectionTest : public stack_test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // connected pair and a valid mPeer.
        ASSERT_TRUE(mPair.Connect());
        mPeer = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mPair.mClient));
    }
    void TearDown() override {
        // The peer was built on the pair's client, so it is released first, before the base class
        // takes down the stack.
        mPeer = hx::smart_ptr::Ptr<al::PeerConnection>();
        StackTest::TearDown();
    }
    stack_test::FactoryPair mPair;
    hx::smart_ptr::Ptr<al::PeerConnection> mPeer;
};

TEST_F(DesktopTransferConnectionTest, TheReceivingConnectionIsRememberedAndItsStreamRecorded) {
    hx::configuration::MapPropertyStore settings;
    ServiceProviderForDesktopTransfer provider(nullptr, nullptr, zelto::Handle(), settings);
    const std::uint16_t pointer = provider.mShowOwnMouseProvider.mShowOwnMouseClient.GetChannelId();
    // Without a receiving connection the recorder is skipped.
    provider.StartReceiving();
    // Removing a connector serves as a probe: this answer means that the recorder had nothing
    // registered for the pointer channel.
    EXPECT_EQ(provider.mRecorder->RemoveSourceConnector(pointer), hx::zelto_ServiceTypeUnknown);
    provider.StopReceiving();

    EXPECT_EQ(provider.AddPeerConnection(*mPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    EXPECT_EQ(provider.mReceivingConnection, mPeer.get());
    // The same peer is added for both directions. Only the receiving role is remembered, so adding
    // and removing the sending role must leave the pointer alone.
    EXPECT_EQ(provider.AddPeerConnection(*mPeer, ServiceNodeInterface::SEND), hx::NoError);
    EXPECT_EQ(provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::SEND), hx::NoError);
    EXPECT_EQ(provider.mReceivingConnection, mPeer.get()) << "removing the sending side keeps it";
    provider.StartReceiving();
    // The opposite probe: a second registration of the same channel is refused, which shows that
    // StartReceiving has already made one.
    EXPECT_EQ(provider.mRecorder->AddSourceConnector(mPair.mClient->GetTopSourceConnector(), pointer),
              hx::zelto_TooManyTransfersReceiving)
        << "the recorder follows the received pointer stream";
    provider.StopReceiving();
    EXPECT_EQ(provider.mRecorder->RemoveSourceConnector(pointer), hx::zelto_ServiceTypeUnknown)
        << "and lets go of it";
    EXPECT_EQ(provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    // The provider keeps a plain pointer to the peer, and removing the receiving role clears it.
    // Callers should do this before the connection goes away.
    EXPECT_EQ(provider.mReceivingConnection, nullptr);
}

TEST(DesktopTransferSending, StartsTheCaptureThePointerAndTheRecorderAndAnswers50ForASecondStart) {
    // Called before the provider is made, since the capture needs a display it can open.
    hx_test::UseXServer();
    hx::configuration::MapPropertyStore settings;
    ServiceProviderForDesktopTransfer provider(nullptr, nullptr, zelto::Handle(), settings);
    service_layer::ShowOwnMouseClient& client = provider.mShowOwnMouseProvider.mShowOwnMouseClient;
    // Pins the channel id, because the recorder probes below use the number itself.
    EXPECT_EQ(client.GetChannelId(), 0x3ED4);
    EXPECT_EQ(provider.StartSending(), hx::NoError);
    EXPECT_TRUE(provider.WindowManager().IsGrabbing());
    EXPECT_TRUE(client.IsShowingOwnMouse());
    EXPECT_EQ(provider.mRecorder->AddSourceConnector(&client, 0x3ED4), hx::zelto_TooManyTransfersReceiving)
        << "the recorder follows the pointer channel";
    // The refused second start must not disturb what is running, so the pointer is checked again
    // before the stop.
    EXPECT_EQ(provider.StartSending(), hx::zelto_ObsoleteErrorCode) << "the capture runs already";
    EXPECT_TRUE(client.IsShowingOwnMouse());
    EXPECT_EQ(provider.StopSending(), hx::NoError);
    EXPECT_FALSE(provider.WindowManager().IsGrabbing());
    EXPECT_FALSE(client.IsShowingOwnMouse());
    EXPECT_EQ(provider.mRecorder->RemoveSourceConnector(0x3ED4), hx::zelto_ServiceTypeUnknown);
    // A stop without a running capture gives the same answer as a start with one.
    EXPECT_EQ(provider.StopSending(), hx::zelto_ObsoleteErrorCode);
}

TEST(DesktopTransferSendingWithoutDisplay, ACaptureThatCannotStartAnswers25WithThePointerSharedAnyway) {
    // The last argument replaces a DISPLAY that is already set, so the capture cannot fall back on
    // a real display. The change lasts for the rest of the process.
    setenv("DISPLAY", ":4094", 1);
    hx::configuration::MapPropertyStore settings;
    ServiceProviderForDesktopTransfer provider(nullptr, nullptr, zelto::Handle(), settings);
    service_layer::ShowOwnMouseClient& client = provider.mShowOwnMouseProvider.mShowOwnMouseClient;
    // The error speaks for the capture alone. The pointer and the recorder have started, as the
    // next two checks show, so a caller that gets this answer still has to call StopSending to end
    // them.
    EXPECT_EQ(provider.StartSending(), hx::zelto_InternalLibInitFailed);
    EXPECT_TRUE(client.IsShowingOwnMouse());
    EXPECT_EQ(provider.mRecorder->AddSourceConnector(&client, 0x3ED4), hx::zelto_TooManyTransfersReceiving);
    provider.StopSending();
    EXPECT_FALSE(client.IsShowingOwnMouse());
}

}  // namespace
