// The facade's service points and stream transfers without a server: a
// facade whose conference commands are journalled (with whether the facade
// lock was held when each was sent) shows the handles it makes, the
// commands and results of every transfer operation, the transfer table's
// entries, and the providers' counters as transfers start and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceProviderForXmlTransfer.h"
#include "ServiceProviderInterface.h"
#include "zelto/StandardInterface.h"

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> TransferFacadeBase;
using zelto::Handle;

std::string TransferHex(const Handle& h) {
    std::ostringstream out;
    out << std::hex << h.first << "," << h.second;
    return out.str();
}

// The facade with its commands written to a journal instead of the channel.
class JournalFacade : public TransferFacadeBase {
public:
    JournalFacade() : TransferFacadeBase(nullptr, nullptr, false) {}

    std::vector<std::string> Journal() {
        std::lock_guard<std::mutex> guard(mJournalLock);
        return mJournal;
    }
    void ClearJournal() {
        std::lock_guard<std::mutex> guard(mJournalLock);
        mJournal.clear();
    }
    bool LockHeldWhileSending() const { return mLockHeld; }
    // Enters a receiving transfer bound to provider, as a start would.
    void EnterBoundTransfer(Handle point, Handle transfer, zelto::ServiceTypeId type,
                            al::ServiceProviderInterface* provider) {
        zelto::TransferConnectionDescriptor d;
        d.mServicePoint = point;
        d.mTransfer = transfer;
        d.mServiceType = type;
        d.mProvider = provider;
        ++provider->mTransferCount;
        ++provider->mReferenceCount;
        hx::threading::Lock guard(mFacadeLock);
        mTransfers[transfer] = d;
    }
    void MarkSending(Handle transfer) {
        hx::threading::Lock guard(mFacadeLock);
        mTransfers[transfer].mSending = true;
    }
    bool FacadeLockHeld() const { return mFacadeLock.heldByCaller(); }
    // A line of a provider's own, in the order of the commands.
    void Note(const std::string& line) { Write(line); }
    // The server's 26 to 29 (point, transfer, user).
    void SenderEvent(Handle point, Handle transfer, Handle user, zelto::EventId event, hx::ErrorID error) {
        OnDoubleHandleEvent(point, transfer, user, event, error);
    }
    std::vector<std::string> Grants() {
        std::lock_guard<std::mutex> guard(mJournalLock);
        return mGrants;
    }
    void GrantRemoteControl(const Handle& controller) override {
        std::lock_guard<std::mutex> guard(mJournalLock);
        mGrants.push_back(controller.IsNone() ? "none" : TransferHex(controller));
    }
    bool HasEntry(Handle transfer) {
        zelto::TransferConnectionDescriptor d;
        return FindTransfer(transfer, d);
    }
    al::ServiceProviderInterface* ProviderOf(Handle transfer) {
        zelto::TransferConnectionDescriptor d;
        return FindTransfer(transfer, d) ? d.mProvider : nullptr;
    }
    // A partner's request as the server reports it (events 19 and 20).
    void PartnerRequests(Handle point, Handle transfer, bool sending) {
        Handle requester(0x01000002u, 2);
        zelto::EventId event = sending ? 19 : 20;
        hx::ErrorID error = hx::NoError;
        OnDoubleHandleEvent(requester, point, transfer, event, error);
    }
    void UserLeft(Handle user) {
        zelto::EventId event = 33;
        hx::ErrorID error = hx::NoError;
        OnSingleHandleEvent(user, event, error);
    }
    void TransferEnded(Handle transfer, hx::ErrorID error) {
        zelto::EventId event = 24;
        OnSingleHandleEvent(transfer, event, error);
    }

    void DoCreateServicePoint(Handle room, std::string name, zelto::ServiceTypeId type, Handle point) override {
        Write("CreateServicePoint " + TransferHex(room) + " " + name + " " + std::to_string(type) + " " +
              TransferHex(point));
    }
    void DoCloseServicePoint(Handle point) override { Write("CloseServicePoint " + TransferHex(point)); }
    void DoQueryServicePointInformation(Handle point) override {
        Write("QueryServicePointInformation " + TransferHex(point));
    }
    void DoRequestTransferToServicePoint(Handle a, Handle b, Handle c) override {
        Write("RequestTransferToServicePoint " + TransferHex(a) + " " + TransferHex(b) + " " + TransferHex(c));
    }
    void DoRequestTransferFromServicePoint(Handle a, Handle b, Handle c) override {
        Write("RequestTransferFromServicePoint " + TransferHex(a) + " " + TransferHex(b) + " " + TransferHex(c));
    }
    void DoStartTransferConnection(Handle point, Handle transfer, bool sending) override {
        Write("StartTransferConnection " + TransferHex(point) + " " + TransferHex(transfer) + " " +
              (sending ? "1" : "0"));
    }
    void DoNotStartTransfer(Handle transfer) override { Write("NotStartTransfer " + TransferHex(transfer)); }
    void DoRequestCancelTransfer(Handle a, Handle b) override {
        Write("RequestCancelTransfer " + TransferHex(a) + " " + TransferHex(b));
    }
    void DoCancelTransferConnection(Handle transfer) override {
        Write("CancelTransferConnection " + TransferHex(transfer));
    }
    void DoNotCancelTransfer(Handle transfer) override { Write("NotCancelTransfer " + TransferHex(transfer)); }

private:
    void Write(const std::string& line) {
        if (mFacadeLock.heldByCaller()) mLockHeld = true;
        std::lock_guard<std::mutex> guard(mJournalLock);
        mJournal.push_back(line);
    }

    std::mutex mJournalLock;
    std::vector<std::string> mJournal;
    std::vector<std::string> mGrants;
    std::atomic<bool> mLockHeld{false};
};

const Handle kTransferRoom(0x03000001u, 1);

// Listens to an XML provider's event; its slot dies with the provider, so
// HasLiveSlots tells whether the provider still exists.
struct XmlProviderProbe : public hx::delegate::comfort::CallBack {
    ~XmlProviderProbe() { disconnect_all(); }
    void Watch(al::ServiceProviderInterface* provider) {
        auto* xml = dynamic_cast<al::ServiceProviderForXmlTransfer*>(provider);
        ASSERT_NE(xml, nullptr);
        xml->mMemoryBlockEvent.connect(this, &XmlProviderProbe::OnBlock);
    }
    void OnBlock(Handle, Handle, const zelto::MemoryBlock&, zelto::EventId, hx::ErrorID, bool) {}
};

}  // namespace

TEST(StreamTransferTest, HandlesOfPointsAndTransfers) {
    JournalFacade facade;
    Handle a, b, t;
    ASSERT_EQ(facade.ServicePointManagement_CreateServicePoint(kTransferRoom, "desk", 1, a), 0);
    ASSERT_EQ(facade.ServicePointManagement_CreateServicePoint(kTransferRoom, "xml", 9, b), 0);
    ASSERT_EQ(facade.StreamServices_RequestTransferFromServicePoint(b, kTransferRoom, t), 0);
    // Before a session the participant number is all ones.
    EXPECT_EQ(a.first, 0x04FFFFFFu);
    EXPECT_EQ(b.first, 0x04FFFFFFu);
    EXPECT_EQ(a.second >> 24, 1u);
    EXPECT_EQ(b.second >> 24, 9u);
    EXPECT_EQ((b.second & 0xFFFFFF) - (a.second & 0xFFFFFF), 1u);
    EXPECT_EQ(t.first, 0x05FFFFFFu);
    EXPECT_EQ(t.second, (b.second & 0xFFFFFF) + 1);
    ASSERT_EQ(facade.ServicePointManagement_CloseServicePoint(a), 0);
    ASSERT_EQ(facade.ServicePointManagement_QueryServicePointInformation(b), 0);
    EXPECT_EQ(facade.Journal(),
              (std::vector<std::string>{"CreateServicePoint " + TransferHex(kTransferRoom) + " desk 1 " + TransferHex(a),
                                        "CreateServicePoint " + TransferHex(kTransferRoom) + " xml 9 " + TransferHex(b),
                                        "RequestTransferFromServicePoint " + TransferHex(b) + " " +
                                            TransferHex(kTransferRoom) + " " + TransferHex(t),
                                        "CloseServicePoint " + TransferHex(a),
                                        "QueryServicePointInformation " + TransferHex(b)}));

    // Eight threads making points and transfers at once never share a handle.
    std::vector<std::thread> threads;
    std::vector<std::vector<Handle>> made(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&facade, &made, i] {
            for (int k = 0; k < 200; ++k) {
                Handle h;
                if (k % 2)
                    facade.StreamServices_RequestTransferToServicePoint(kTransferRoom, kTransferRoom, h);
                else
                    facade.ServicePointManagement_CreateServicePoint(kTransferRoom, "p", 9, h);
                made[i].push_back(Handle(h.first, h.second & 0xFFFFFF));
            }
        });
    }
    for (std::thread& th : threads) th.join();
    std::set<Handle> counters;
    for (const auto& list : made)
        for (const Handle& h : list) counters.insert(Handle(0, h.second));
    EXPECT_EQ(counters.size(), 1600u);
    EXPECT_FALSE(facade.LockHeldWhileSending());
}

TEST(StreamTransferTest, StartingRefusalsSendNothing) {
    JournalFacade facade;
    Handle t(1, 1);
    const Handle notAPoint(0x05FFFFFFu, 9u << 24 | 3);
    EXPECT_EQ(facade.StreamServices_StartTransferToServicePoint(notAPoint, t), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_StartTransferFromServicePoint(notAPoint, t), hx::zelto_InvalidHandle);
    const struct {
        std::uint32_t second;
        int result;
    } rows[] = {{0x80000003u, hx::zelto_ServiceTypeUnknown}, {0xFF000003u, hx::zelto_ServiceTypeUnknown},
                {2u << 24 | 3, hx::zelto_ObsoleteFeature}, {8u << 24 | 3, hx::zelto_ServiceTypeNotSupported}};
    for (const auto& row : rows) {
        const Handle point(0x04FFFFFFu, row.second);
        Handle to, from;
        EXPECT_EQ(facade.StreamServices_StartTransferToServicePoint(point, to), row.result) << row.second;
        EXPECT_EQ(facade.StreamServices_StartTransferFromServicePoint(point, from), row.result) << row.second;
        EXPECT_FALSE(facade.HasEntry(to));
        EXPECT_FALSE(facade.HasEntry(from));
    }
    EXPECT_TRUE(facade.Journal().empty());
    // Operations on transfers the table does not hold.
    std::string text;
    int number = 0;
    const Handle unknown(0x05FFFFFFu, 0x777);
    EXPECT_EQ(facade.StreamServices_StartTransfer(unknown), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_NotStartTransfer(unknown), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_CancelTransfer(unknown), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_NotCancelTransfer(unknown), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_ApplyDataTransfer(unknown), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_EnableTransfer(unknown, true), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.Services_SetServicePropertyAsString(unknown, "k", "v"), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.Services_GetServicePropertyAsInt(unknown, "k", number), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.Services_GetServicePropertyAsString(unknown, "k", text), hx::zelto_InvalidHandle);
    EXPECT_TRUE(facade.Journal().empty());
}

TEST(StreamTransferTest, XmlTransferFromStartToCancel) {
    JournalFacade facade;
    Handle point, t;
    ASSERT_EQ(facade.ServicePointManagement_CreateServicePoint(kTransferRoom, "xml", 9, point), 0);
    facade.ClearJournal();
    ASSERT_EQ(facade.StreamServices_StartTransferToServicePoint(point, t), 0);
    EXPECT_EQ(t.first, 0x05FFFFFFu);
    EXPECT_EQ(facade.Journal(),
              (std::vector<std::string>{"StartTransferConnection " + TransferHex(point) + " " + TransferHex(t) + " 1"}));
    al::ServiceProviderInterface* provider = facade.ProviderOf(t);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->mActivityState, al::ServiceProviderInterface::Active);
    EXPECT_EQ(provider->mTransferCount, 1);
    // Pausing twice answers 0 both times; a sending side is not applied;
    // the provider answers its properties itself.
    EXPECT_EQ(facade.StreamServices_EnableTransfer(t, false), 0);
    EXPECT_EQ(facade.StreamServices_EnableTransfer(t, false), 0);
    EXPECT_EQ(provider->mActivityState, al::ServiceProviderInterface::Paused);
    EXPECT_EQ(facade.StreamServices_EnableTransfer(t, true), 0);
    EXPECT_EQ(facade.StreamServices_ApplyDataTransfer(t), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.Services_SetServicePropertyAsInt(t, "ViewerMode", 1), hx::zelto_NotImplemented);
    facade.ClearJournal();
    // Cancelling deletes the provider.
    XmlProviderProbe probe;
    probe.Watch(provider);
    ASSERT_TRUE(probe.HasLiveSlots());
    EXPECT_EQ(facade.StreamServices_CancelTransfer(t), 0);
    EXPECT_FALSE(probe.HasLiveSlots());
    EXPECT_FALSE(facade.HasEntry(t));
    EXPECT_EQ(facade.Journal(), (std::vector<std::string>{"CancelTransferConnection " + TransferHex(t)}));
    EXPECT_EQ(facade.StreamServices_CancelTransfer(t), hx::zelto_InvalidHandle);

    // The receiving side: attached, applied later, cancelled.
    Handle r;
    ASSERT_EQ(facade.StreamServices_StartTransferFromServicePoint(point, r), 0);
    provider = facade.ProviderOf(r);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->mActivityState, al::ServiceProviderInterface::Inactive);
    EXPECT_EQ(facade.StreamServices_ApplyDataTransfer(r), 0);
    EXPECT_EQ(provider->mActivityState, al::ServiceProviderInterface::Active);
    EXPECT_EQ(facade.StreamServices_CancelTransfer(r), 0);
    EXPECT_FALSE(facade.HasEntry(r));
    EXPECT_FALSE(facade.LockHeldWhileSending());
}

TEST(StreamTransferTest, BlockTransfersAreNotCancelledAsStreams) {
    JournalFacade facade;
    Handle point, t;
    ASSERT_EQ(facade.ServicePointManagement_CreateServicePoint(kTransferRoom, "files", 7, point), 0);
    ASSERT_EQ(facade.StreamServices_StartTransferFromServicePoint(point, t), 0);
    al::ServiceProviderInterface* files = facade.ProviderOf(t);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files, &facade.ServiceFactory().FileTransferProvider());
    facade.ClearJournal();
    EXPECT_EQ(facade.StreamServices_CancelTransfer(t), hx::zelto_InvalidHandle);
    EXPECT_TRUE(facade.HasEntry(t));
    EXPECT_TRUE(facade.Journal().empty());
    EXPECT_EQ(files->mTransferCount, 1);
}

TEST(StreamTransferTest, TransfersPartnersAskFor) {
    JournalFacade facade;
    const Handle point(0x04000002u, 10u << 24 | 5);
    const Handle asked(0x05000002u, 6), refused(0x05000002u, 7), receiving(0x05000002u, 8);
    facade.PartnerRequests(point, asked, true);
    facade.PartnerRequests(point, refused, true);
    facade.PartnerRequests(point, receiving, false);
    ASSERT_TRUE(facade.HasEntry(asked));
    EXPECT_EQ(facade.ProviderOf(asked), nullptr);

    // An entry without provider: every operation but starting and refusing
    // answers 1 and leaves it.
    int number = 0;
    EXPECT_EQ(facade.StreamServices_CancelTransfer(asked), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_EnableTransfer(asked, false), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.StreamServices_ApplyDataTransfer(asked), hx::zelto_InvalidHandle);
    EXPECT_EQ(facade.Services_GetServicePropertyAsInt(asked, "x", number), hx::zelto_InvalidHandle);
    EXPECT_TRUE(facade.HasEntry(asked));
    EXPECT_TRUE(facade.Journal().empty());

    // Accepting binds the sending side after the command; refusing sends
    // and removes; not cancelling sends and keeps; a cancel request passes
    // both handles as given.
    EXPECT_EQ(facade.StreamServices_StartTransfer(asked), 0);
    al::ServiceProviderInterface* provider = facade.ProviderOf(asked);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->mActivityState, al::ServiceProviderInterface::Active);
    // Started once: a second start counts nothing.
    EXPECT_EQ(facade.StreamServices_StartTransfer(asked), hx::zelto_InvalidHandle);
    EXPECT_EQ(provider->mReferenceCount, 1);
    EXPECT_EQ(facade.StreamServices_NotStartTransfer(refused), 0);
    EXPECT_FALSE(facade.HasEntry(refused));
    EXPECT_EQ(facade.StreamServices_NotCancelTransfer(asked), 0);
    EXPECT_TRUE(facade.HasEntry(asked));
    const Handle other(0x01000002u, 2);
    EXPECT_EQ(facade.StreamServices_RequestCancelTransfer(asked, other), 0);
    EXPECT_EQ(facade.StreamServices_StartTransfer(receiving), 0);
    EXPECT_EQ(facade.Journal(),
              (std::vector<std::string>{"StartTransferConnection " + TransferHex(point) + " " + TransferHex(asked) + " 1",
                                        "NotStartTransfer " + TransferHex(refused),
                                        "NotCancelTransfer " + TransferHex(asked),
                                        "RequestCancelTransfer " + TransferHex(asked) + " " + TransferHex(other),
                                        "StartTransferConnection " + TransferHex(point) + " " +
                                            TransferHex(receiving) + " 0"}));
    // A receiving side is applied; a sending one is not.
    EXPECT_EQ(facade.StreamServices_ApplyDataTransfer(receiving), 0);
    EXPECT_EQ(facade.StreamServices_ApplyDataTransfer(asked), hx::zelto_InvalidHandle);

    // The server ends both with an error: the entries go and the XML
    // providers with them; without an error nothing ends.
    XmlProviderProbe probe;
    probe.Watch(facade.ProviderOf(asked));
    probe.Watch(facade.ProviderOf(receiving));
    facade.TransferEnded(asked, hx::NoError);
    EXPECT_TRUE(facade.HasEntry(asked));
    facade.TransferEnded(asked, hx::zelto_ConnectionClosed);
    facade.TransferEnded(receiving, hx::zelto_ConnectionClosed);
    EXPECT_FALSE(facade.HasEntry(asked));
    EXPECT_FALSE(facade.HasEntry(receiving));
    EXPECT_FALSE(probe.HasLiveSlots());
    EXPECT_FALSE(facade.LockHeldWhileSending());
}

TEST(StreamTransferTest, TransfersStillRunningEndWithTheFacade) {
    // Transfers nobody cancelled are stopped and detached by the facade's
    // teardown while its connection exists, and their XML providers go
    // with them; nothing reaches a provider after it is gone (ASan).
    XmlProviderProbe probe;
    {
        JournalFacade facade;
        Handle xmlPoint, filePoint, a, b, c;
        ASSERT_EQ(facade.ServicePointManagement_CreateServicePoint(kTransferRoom, "xml", 10, xmlPoint), 0);
        ASSERT_EQ(facade.ServicePointManagement_CreateServicePoint(kTransferRoom, "files", 7, filePoint), 0);
        ASSERT_EQ(facade.StreamServices_StartTransferToServicePoint(xmlPoint, a), 0);
        ASSERT_EQ(facade.StreamServices_StartTransferFromServicePoint(xmlPoint, b), 0);
        ASSERT_EQ(facade.StreamServices_StartTransferFromServicePoint(filePoint, c), 0);
        EXPECT_NE(facade.ProviderOf(a), facade.ProviderOf(b));
        probe.Watch(facade.ProviderOf(a));
        probe.Watch(facade.ProviderOf(b));
    }
    EXPECT_FALSE(probe.HasLiveSlots());
}

namespace {

// A stream provider that does nothing, for a remote-control transfer.
// A provider that does nothing but tell its stop and detach calls to
// mNote (the facade's journal, so that calls and commands share one order).
class SteeredProviderStub : public al::StreamServiceProviderInterface {
public:
    SteeredProviderStub() : StreamServiceProviderInterface(nullptr) {}
    hx::ErrorID AddPeerConnection(al::PeerConnection&, ServiceDirection) override { return hx::NoError; }
    hx::ErrorID RemovePeerConnection(al::PeerConnection&, ServiceDirection direction) override {
        Note(direction == SEND ? "RemovePeerConnection SEND" : "RemovePeerConnection RECEIVE");
        return hx::NoError;
    }
    void Note(const std::string& line) {
        if (mNote) mNote(line);
    }
    std::function<void(const std::string&)> mNote;
    std::function<void()> mDuringCall;
    hx::ErrorID SetPropertyAsString(const std::string&, const std::string&) override {
        if (mDuringCall) mDuringCall();
        return hx::NoError;
    }
    hx::ErrorID GetPropertyAsString(const std::string&, std::string&) const override { return hx::NoError; }
    hx::ErrorID SetPropertyAsInt(const std::string&, int) override { return hx::NoError; }
    hx::ErrorID GetPropertyAsInt(const std::string&, int&) const override { return hx::NoError; }
    hx::ErrorID StartSending() override { return hx::NoError; }
    hx::ErrorID StopSending() override {
        Note("StopSending");
        return hx::NoError;
    }
    hx::ErrorID StartReceiving() override { return hx::NoError; }
    hx::ErrorID StopReceiving() override {
        Note("StopReceiving");
        return hx::NoError;
    }
};

}  // namespace

TEST(StreamTransferTest, SendingSidesAndBeingSteeredStopBeforeTheCancelGoesOut) {
    // A provider per transfer: one that another transfer still uses stays
    // attached.
    SteeredProviderStub providers[5];
    JournalFacade facade;
    // The receiving side is the pointer's (a provider the factory keeps, where
    // it deletes an XML one at its release).
    const Handle point(0x04000002u, 3u << 24 | 1), pointerPoint(0x04000002u, 4u << 24 | 1);
    const Handle sending(0x05000002u, 1), receiving(0x05000002u, 2), ended(0x05000002u, 3),
        endedReceiving(0x05000002u, 4), steered(0x05000002u, 5);
    int next = 0;
    for (const Handle& t : {sending, ended, endedReceiving, steered, receiving}) {
        SteeredProviderStub& provider = providers[next++];
        provider.mNote = [&facade](const std::string& line) { facade.Note(line); };
        if (t == receiving)
            facade.EnterBoundTransfer(pointerPoint, t, 4, &provider);
        else
            facade.EnterBoundTransfer(point, t, 3, &provider);
    }
    facade.MarkSending(sending);
    facade.MarkSending(ended);
    // Cancel: the sending side stops and is detached before the command,
    // and so is the steered side of remote control (a withdrawn grant ends
    // here first); another receiving side is detached and stopped after it.
    EXPECT_EQ(facade.StreamServices_CancelTransfer(sending), 0);
    EXPECT_EQ(facade.StreamServices_CancelTransfer(steered), 0);
    EXPECT_EQ(facade.StreamServices_CancelTransfer(receiving), 0);
    // Event 24 with an error: the same orders, without any command.
    facade.TransferEnded(ended, hx::zelto_ConnectionClosed);
    facade.TransferEnded(endedReceiving, hx::zelto_ConnectionClosed);
    EXPECT_EQ(facade.Journal(),
              (std::vector<std::string>{"StopSending", "RemovePeerConnection SEND",
                                        "CancelTransferConnection " + TransferHex(sending),
                                        "RemovePeerConnection RECEIVE", "StopReceiving",
                                        "CancelTransferConnection " + TransferHex(steered),
                                        "CancelTransferConnection " + TransferHex(receiving),
                                        "RemovePeerConnection RECEIVE", "StopReceiving", "StopSending",
                                        "RemovePeerConnection SEND", "RemovePeerConnection RECEIVE",
                                        "StopReceiving"}));
    for (const SteeredProviderStub& provider : providers) {
        EXPECT_EQ(provider.mReferenceCount, 0);
        EXPECT_EQ(provider.mTransferCount, 0);
    }
}

TEST(StreamTransferTest, SendersOnTheSteeredPointAreGrantedControl) {
    SteeredProviderStub steered;
    JournalFacade facade;
    const Handle point(0x04000002u, 3u << 24 | 1), other(0x04000002u, 3u << 24 | 2);
    const Handle mine(0x05000002u, 9), theirs(0x05000001u, 4);
    const Handle anna(0x01000001u, 1), carl(0x01000003u, 3);
    // Nothing is granted while this client receives no remote control.
    facade.SenderEvent(point, theirs, anna, 26, hx::NoError);
    EXPECT_TRUE(facade.Grants().empty());

    facade.EnterBoundTransfer(point, mine, 3, &steered);
    const struct {
        Handle point;
        Handle user;
        zelto::EventId event;
        hx::ErrorID error;
    } events[] = {
        {other, anna, 26, hx::NoError},                  // another point: nothing
        {point, anna, 26, hx::zelto_ConnectionClosed},   // an error: nothing
        {point, anna, 27, hx::NoError},                  // a receiver: nothing
        {point, anna, 26, hx::NoError},                  // anna
        {point, carl, 28, hx::NoError},                  // not the granted one: nothing
        {point, anna, 28, hx::NoError},                  // withdrawn
        {point, carl, 26, hx::NoError},                  // carl
    };
    for (const auto& e : events) facade.SenderEvent(e.point, theirs, e.user, e.event, e.error);
    EXPECT_EQ(facade.Grants(), (std::vector<std::string>{TransferHex(anna), "none", TransferHex(carl)}));
    EXPECT_EQ(facade.GetRemoteControlGrant(), carl);
    // Carl leaving the session takes the grant with him; Anna leaving does not.
    for (Handle gone : {anna, carl}) facade.UserLeft(gone);
    EXPECT_EQ(facade.Grants(), (std::vector<std::string>{TransferHex(anna), "none", TransferHex(carl), "none"}));
    facade.SenderEvent(point, theirs, carl, 26, hx::NoError);
    // The receiving transfer's end withdraws the grant, and a sender the
    // server still reports afterwards is granted nothing.
    EXPECT_EQ(facade.StreamServices_CancelTransfer(mine), 0);
    EXPECT_EQ(facade.Grants().back(), "none");
    facade.SenderEvent(point, theirs, anna, 26, hx::NoError);
    EXPECT_EQ(facade.Grants().back(), "none");
    EXPECT_EQ(steered.mReferenceCount, 0);
}

TEST(StreamTransferTest, AProviderCalledForATransferIsKeptWithoutTheFacadeLock) {
    SteeredProviderStub provider;
    JournalFacade facade;
    const Handle point(0x04000002u, 3u << 24 | 1), t(0x05000002u, 1);
    facade.EnterBoundTransfer(point, t, 3, &provider);
    bool lockHeld = true;
    int usesDuringCall = -1;
    provider.mDuringCall = [&] {
        lockHeld = facade.FacadeLockHeld();
        // The transfer is cancelled while its provider is in a call.
        EXPECT_EQ(facade.StreamServices_CancelTransfer(t), 0);
        usesDuringCall = provider.mReferenceCount;
    };
    EXPECT_EQ(facade.Services_SetServicePropertyAsString(t, "k", "v"), 0);
    EXPECT_FALSE(lockHeld);
    EXPECT_EQ(usesDuringCall, 1) << "the call's own use keeps the provider";
    EXPECT_EQ(provider.mReferenceCount, 0);
    EXPECT_FALSE(facade.HasEntry(t));
}
