// The manager face's defaults, through a manager with no role layer.

#include <gtest/gtest.h>

#include "applicationsharing/WindowManagerInterface.h"

namespace {

using namespace service_layer;

// Supplies just enough of a manager to create one, so that the inherited defaults can be called as
// they are. The test makes two of them, calls each optional ability and checks that it reports
// "not supported", returns an empty answer or leaves its argument unchanged. Identity is fixed by
// constants, so two of these managers compare as equal.
class BareManager : public WindowManagerInterface {
public:
    BareManager()
        : WindowManagerInterface(3, hx::smart_ptr::Ptr<sl::TransportProperties>(new sl::TransportProperties(1)),
                                 kNoBandwidthLimit) {}
    ~BareManager() override { disconnect_all(); }
    std::uint16_t GetClassId() const override { return 0x4395; }
    const std::string& GetName() const override {
        static const std::string name("class WindowManagerRMI");
        return name;
    }
    int Serialize(sl::SerialScatterGather&) const override { return 0; }
    int Deserialize(sl::SerialScatterGather&) override { return 0; }
    std::uint64_t GetTypeId() const override { return 0x781334; }
    bool Compare(const WindowManagerInterface& other) const override { return other.GetTypeId() == GetTypeId(); }
};

TEST(WindowManagerInterface, OptionalAbilitiesAreDefaultsThatDoNothing) {
    BareManager a;
    BareManager b;
    // The qualified call names the domain's own version, so this shows that the manager hands out
    // the same lock.
    EXPECT_EQ(a.GetDomainLock(), a.sl::SerialDomain::GetDomainLock());
    EXPECT_FALSE(a.IsClient());
    EXPECT_FALSE(a.IsServer());
    EXPECT_EQ(a.HasPaintingAbilities(), hx::dl_ServiceNotSupported);
    EXPECT_FALSE(a.GetBitmap());
    // Equal addresses: the default events are shared by all managers without a painting layer, not
    // held per object.
    EXPECT_EQ(&a.GetReplaceBitmapEvent(), &b.GetReplaceBitmapEvent());
    EXPECT_EQ(&a.GetInvalidRegionEvent(), &b.GetInvalidRegionEvent());
    EXPECT_FALSE(a.IsPaintPausing());
    EXPECT_FALSE(a.HasCapturingAbilities());
    EXPECT_EQ(a.ActivateVisualGrabbing(true, nullptr), hx::NoError);
    EXPECT_EQ(a.PauseVisualGrabbing(true), hx::NoError);
    EXPECT_FALSE(a.IsGrabbing());
    a.SetVisibleMonitorRegion(hx::Region(hx::Rect(0, 0, 5, 5)));
    EXPECT_TRUE(a.GetVisibleMonitorRegion().IsEmpty());
    EXPECT_EQ(a.GetCapturingWindowEvent(), nullptr);
    // Filled beforehand, so that a default that cleared the list would be noticed.
    std::list<unsigned int> windows{7};
    a.GetWindowList(windows);
    EXPECT_EQ(windows, std::list<unsigned int>{7});
    EXPECT_EQ(a.GetWindowNode(7), nullptr);
    EXPECT_FALSE(a.HasRecordingAbilities());
    EXPECT_EQ(a.StartRecording(hx::smart_ptr::Ptr<SWF_Movie>(), "x"), hx::dl_ServiceNotSupported);
    EXPECT_EQ(a.StopRecording(), hx::dl_ServiceNotSupported);
    EXPECT_EQ(a.PauseRecording(true), hx::dl_ServiceNotSupported);
    EXPECT_FALSE(a.IsRecording() || a.IsRecordingStopped() || a.IsRecordingPausing());
    hx::smart_ptr::Ptr<hx::Emf> emf;
    EXPECT_EQ(a.SetDesktopContent(emf, "d"), hx::dl_ServiceNotSupported);
    // Differs from the class id 0x4395 in the bit 0x4000.
    EXPECT_EQ(a.GetChannelId(), 0x0395);
}

}  // namespace
