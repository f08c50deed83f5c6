// The service-provider bases: the activity state and its pause answers,
// the stream and block faces, the mount defaults and the initial state of
// a node, with test providers that implement the abstract operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProviderWithoutProperties.h"
#include "ServiceProviderInterface.h"

namespace {

// The abstract operations of every provider, doing nothing.
template <class Base>
class ProviderBaseProbe : public al::ProviderWithoutProperties<Base> {
public:
    // The base is a dependent name inside the template, so it is spelled out in full; the null
    // argument means the probes run without whatever object a real provider would hand in.
    ProviderBaseProbe() : al::ProviderWithoutProperties<Base>(nullptr) {}
    hx::ErrorID AddPeerConnection(al::PeerConnection&, al::ServiceNodeInterface::ServiceDirection) override {
        return hx::NoError;
    }
    hx::ErrorID RemovePeerConnection(al::PeerConnection&, al::ServiceNodeInterface::ServiceDirection) override {
        return hx::NoError;
    }
};

// The two connection operations above are all the stream base needs to be instantiable, so this
// probe adds nothing.
typedef ProviderBaseProbe<al::StreamServiceProviderInterface> StreamProbe;

// MountFileBlock, MountDirectoryBlock and MountClipboardBlock are not overridden here, so the
// second test reaches the base's own answers; an override would hide the default it checks.
class BlockProbe : public ProviderBaseProbe<al::BlockServiceProviderInterface> {
public:
    void InitEvents() override {}
    hx::ErrorID UnmountBlock(zelto::Handle) override { return hx::NoError; }
    hx::ErrorID StartBlockDownload(const std::string&, zelto::Handle, UserTokenPtr) override { return hx::NoError; }
    hx::ErrorID CancelBlockDownload(zelto::Handle) override { return hx::NoError; }
    hx::ErrorID ApplyDownloadedBlock(zelto::Handle) override { return hx::NoError; }
    hx::ErrorID GetAvailableBlocks(std::vector<zelto::Handle>&) override { return hx::NoError; }
    hx::ErrorID GetBlockInfo(zelto::Handle, zelto::BlockInformation&) override { return hx::NoError; }
};

}  // namespace

TEST(ServiceProviderBaseTest, ActivityFollowsItsTableAndPausesAnswerTheirCodes) {
    StreamProbe provider;
    // The calls go through the base reference, so the test sees the activity state as a holder of
    // the plain interface does.
    al::ServiceProviderInterface& p = provider;
    EXPECT_TRUE(p.IsInactive());
    EXPECT_FALSE(p.IsPaused());
    // An inactive service refuses both directions with the same code, and the check after them
    // shows that a refused call leaves it inactive.
    EXPECT_EQ(p.PauseService(true), hx::zelto_ServiceIsInactive);
    EXPECT_EQ(p.PauseService(false), hx::zelto_ServiceIsInactive);
    EXPECT_TRUE(p.IsInactive());

    p.Activate();
    EXPECT_FALSE(p.IsInactive());
    // Once active, a request that would change nothing is refused with a code of its own: resuming
    // while running here, pausing while paused below.
    EXPECT_EQ(p.PauseService(false), hx::zelto_ServiceAlreadyRunning);
    EXPECT_EQ(p.PauseService(true), hx::NoError);
    EXPECT_TRUE(p.IsPaused());
    EXPECT_EQ(p.PauseService(true), hx::zelto_ServiceAlreadyPaused);
    EXPECT_EQ(p.PauseService(false), hx::NoError);
    EXPECT_FALSE(p.IsPaused());

    // Activate and Deactivate apply from the paused state too.
    EXPECT_EQ(p.PauseService(true), hx::NoError);
    p.Activate();
    EXPECT_FALSE(p.IsPaused());
    EXPECT_FALSE(p.IsInactive());
    // This pause can succeed only because Activate left the paused state; otherwise the answer
    // would be zelto_ServiceAlreadyPaused.
    EXPECT_EQ(p.PauseService(true), hx::NoError);
    p.Deactivate();
    EXPECT_TRUE(p.IsInactive());
    EXPECT_FALSE(p.IsPaused());
}

TEST(ServiceProviderBaseTest, FacesDefaultsAndInitialStateOfBothKinds) {
    StreamProbe stream;
    BlockProbe block;
    al::ServiceProviderInterface& s = stream;
    al::ServiceProviderInterface& b = block;
    // Each kind answers its own face with itself and the other with null, so a caller can tell the
    // kind from the result.
    EXPECT_EQ(s.GetBlockBasedSpInterface(), nullptr);
    EXPECT_EQ(s.GetStreamBasedInterface(), &stream);
    EXPECT_EQ(b.GetBlockBasedSpInterface(), &block);
    EXPECT_EQ(b.GetStreamBasedInterface(), nullptr);

    // The mount kinds a provider does not offer: 59, the handle untouched.
    const zelto::Handle before(0x07000001, 5);
    // The handle starts with a recognisable value and is shared by the three calls, so one
    // comparison at the end shows that none of them cleared or replaced it.
    zelto::Handle out = before;
    EXPECT_EQ(block.MountFileBlock("/tmp/x", "x", zelto::Handle(), out, nullptr), hx::zelto_WrongServiceType);
    EXPECT_EQ(block.MountDirectoryBlock("/tmp", "t", zelto::Handle(), out, nullptr), hx::zelto_WrongServiceType);
    EXPECT_EQ(block.MountClipboardBlock(out), hx::zelto_WrongServiceType);
    EXPECT_EQ(out, before);

    for (al::ServiceProviderInterface* p : {&s, &b}) {
        EXPECT_TRUE(p->mNodeHandle.IsNone());
        EXPECT_TRUE(p->mFirstSet.empty());
        EXPECT_TRUE(p->mSecondSet.empty());
        EXPECT_TRUE(p->mEventDistributor.mConnections.empty());
        EXPECT_EQ(p->mTransferCount, 0);
        EXPECT_EQ(p->mReferenceCount, 0);
        EXPECT_EQ(p->mRpcServer, nullptr);
    }
    // Only the block kind has this field, so it is checked on the concrete probe and not in the
    // loop over the common interface.
    EXPECT_TRUE(block.mTransferHandle.IsNone());
}
