// The facade's service factory: the long-lived providers made with the
// facade (on and off the message loop's thread), provider selection by
// service type with its counters and the descriptor, the service catalogue
// through the factory and the facade, and the block providers' events
// reaching the facade's handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CallBacks.h"
#include "MessageLoop.h"
#include "ServiceProviderForClipboard.h"
#include "ServiceProviderForXmlTransfer.h"
#include "zelto/StandardInterface.h"

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> FactoryFacade;

// Builds the input of a selection. The service point carries the type in its top byte, so type 9
// gives 0x09000001, while 0x80000001 loses its upper bits there and gives 0x01000001; the whole
// type is in mServiceType. The counter tells two descriptors of one type apart.
zelto::TransferConnectionDescriptor FactoryDescriptor(zelto::ServiceTypeId type, std::uint32_t counter) {
    zelto::TransferConnectionDescriptor d;
    d.mServiceType = type;
    d.mServicePoint = zelto::Handle(0x04FFFFFFu, type << 24 | 1);
    d.mTransfer = zelto::Handle(0x05FFFFFFu, counter);
    return d;
}

// What the handler saw. The members are atomic because deliveries run on the facade's message
// thread while the test reads them from its own.
struct FactorySeen {
    std::atomic<int> calls{0};
    std::atomic<zelto::EventId> event{0};
};

void FactorySingleHandler(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::EventId event, hx::ErrorID, void* context) {
    FactorySeen* seen = static_cast<FactorySeen*>(context);
    // The event is stored before the count goes up, so a reader that sees a new count also sees an
    // event at least as recent. With several deliveries the last event remains.
    seen->event = event;
    ++seen->calls;
}

}  // namespace

TEST(ServiceFactoryTest, LongLivedProvidersExistWhenMadeOnTheLoopsThreadAndOffIt) {
    {
        FactoryFacade facade(nullptr, nullptr, false);
        EXPECT_NE(facade.ServiceFactory().ClipboardProvider(), nullptr);
        EXPECT_EQ(facade.ServiceFactory().DesktopTransferCount(), 0);
    }
    // Made on another thread while this one (the loop's) serves its queue
    // in a wait: the clipboard provider is made here and the construction
    // waits for it.
    hx::MessageLoop* loop = hx::MessageLoop::GetDynamicSingletonPtr();
    // Waiting serves the queue if this thread owns the loop. The check comes before the builder
    // thread starts, since a failed ASSERT returns at once and destroying a joinable std::thread
    // ends the process.
    ASSERT_TRUE(loop->IsCurrentThread());
    std::unique_ptr<FactoryFacade> made;
    std::atomic<bool> done{false};
    std::thread builder([&] {
        made.reset(new FactoryFacade(nullptr, nullptr, false));
        done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < limit)
        loop->WaitEx(hx::threading::ThreadObj::EmptyEventList(), 100);
    // Joined before made is read or a failing ASSERT can return. The facade is then destroyed on
    // this thread, not on the one that made it.
    builder.join();
    ASSERT_TRUE(made);
    EXPECT_NE(made->ServiceFactory().ClipboardProvider(), nullptr);
    made.reset();
}

TEST(ServiceFactoryTest, SelectionByServiceType) {
    FactoryFacade facade(nullptr, nullptr, false);
    auto& factory = facade.ServiceFactory();

    // Refused types: the code, the descriptor and every counter unchanged.
    al::ServiceProviderInterface* const marker = reinterpret_cast<al::ServiceProviderInterface*>(0x10);
    al::ServiceProviderInterface& files = factory.FileTransferProvider();
    // Types 2 and 8 have codes of their own and the others are unknown. 0x80000001 ends in the
    // byte 01, which alone would be a type of the catalogue, so the whole value has to be
    // compared.
    const struct {
        zelto::ServiceTypeId type;
        int result;
    } refused[] = {{2, hx::zelto_ObsoleteFeature}, {8, hx::zelto_ServiceTypeNotSupported}, {0, hx::zelto_ServiceTypeUnknown},
                   {6, hx::zelto_ServiceTypeUnknown}, {11, hx::zelto_ServiceTypeUnknown},
                   {0x80000001u, hx::zelto_ServiceTypeUnknown}, {0xFFFFFF80u, hx::zelto_ServiceTypeUnknown}};
    for (const auto& row : refused) {
        zelto::TransferConnectionDescriptor d = FactoryDescriptor(row.type, 3);
        // The marker is a value to compare, not an address to follow: if a refusal wrote anything
        // to mProvider, even null, the check below would fail.
        d.mProvider = marker;
        EXPECT_EQ(factory.SelectAndCreateServiceProvider(d), row.result) << row.type;
        EXPECT_EQ(d.mProvider, marker) << row.type;
    }
    EXPECT_EQ(files.mTransferCount, 0);
    EXPECT_EQ(files.mReferenceCount, 0);

    // Clipboard and files: the same provider each time, counted per
    // selection, carrying the last selection's transfer.
    for (zelto::ServiceTypeId type : {5u, 7u}) {
        zelto::TransferConnectionDescriptor a = FactoryDescriptor(type, 10), b = FactoryDescriptor(type, 11);
        ASSERT_EQ(factory.SelectAndCreateServiceProvider(a), 0) << type;
        ASSERT_EQ(factory.SelectAndCreateServiceProvider(b), 0) << type;
        EXPECT_EQ(a.mProvider, b.mProvider) << type;
        EXPECT_EQ(b.mProvider, type == 5 ? static_cast<al::ServiceProviderInterface*>(factory.ClipboardProvider())
                                         : &files);
        // Two selections with no release between or after them take both counts from 0 to 2.
        EXPECT_EQ(b.mProvider->mTransferCount, 2) << type;
        EXPECT_EQ(b.mProvider->mReferenceCount, 2) << type;
        ASSERT_NE(b.mProvider->GetBlockBasedSpInterface(), nullptr);
        // Both selections share one provider, so the second replaces the transfer of the first:
        // counter 11 stays and 10 is gone.
        EXPECT_EQ(b.mProvider->GetBlockBasedSpInterface()->mTransferHandle, b.mTransfer) << type;
    }

    // XML: a new provider per selection, at the type's priority, released
    // (deleted) by the factory when its last use ends.
    for (zelto::ServiceTypeId type : {9u, 10u}) {
        zelto::TransferConnectionDescriptor a = FactoryDescriptor(type, 20), b = FactoryDescriptor(type, 21);
        ASSERT_EQ(factory.SelectAndCreateServiceProvider(a), 0);
        ASSERT_EQ(factory.SelectAndCreateServiceProvider(b), 0);
        ASSERT_NE(a.mProvider, b.mProvider);
        // Made directly with the priority expected for the type, so the test compares with what
        // the constructor yields and holds no priority number itself.
        al::ServiceProviderForXmlTransfer reference(nullptr, zelto::Handle(), zelto::Handle(),
                                                    type == 9 ? al::ServiceProviderForXmlTransfer::ServicePrio::kHighPriority
                                                              : al::ServiceProviderForXmlTransfer::ServicePrio::kLowPriority);
        for (al::ServiceProviderInterface* p : {a.mProvider, b.mProvider}) {
            auto* xml = dynamic_cast<al::ServiceProviderForXmlTransfer*>(p);
            ASSERT_NE(xml, nullptr);
            EXPECT_EQ(xml->mClient.mTransportProperties->GetPriority(),
                      reference.mClient.mTransportProperties->GetPriority());
            EXPECT_EQ(p->mReferenceCount, 1);
            // The count was 1, so this release is the last use. After it p and xml dangle, which
            // is why it comes last in the loop body.
            factory.ReleaseProvider(p, type);  // LeakSanitizer sees one kept
        }
    }
}

TEST(ServiceFactoryTest, CatalogueThroughTheFactoryAndTheFacade) {
    FactoryFacade facade(nullptr, nullptr, false);
    zelto::FlatInterfaceFacade& f = facade;
    // The 42 put in first shows that the call appends to the caller's list and does not clear it.
    // The order counts too: 7 comes before 5, and types 2 and 8 are not offered.
    std::vector<zelto::ServiceTypeId> types{42};
    EXPECT_EQ(f.Services_GetServices(types), 0);
    EXPECT_EQ(types, (std::vector<zelto::ServiceTypeId>{42, 1, 3, 4, 7, 5, 9, 10}));

    const struct {
        zelto::ServiceTypeId type;
        int result;
        const char* name;
        bool stream;
        int limit;
    } rows[] = {{1, 0, "DesktopTransferService", true, 1},
                {2, hx::zelto_ObsoleteFeature, "MouseTransferService", true, 1},
                {3, 0, "RemoteControlService", true, 1},
                {4, 0, "PointerMouseService", true, -1},
                {5, 0, "ClipboardTransferService", false, -1},
                {7, 0, "ShareBasedFileTransferService", false, -1},
                {9, 0, "XmlTransferService with high priority", true, -1},
                {10, 0, "XmlTransferService with low priority", true, -1}};
    for (const auto& row : rows) {
        zelto::ServiceInformation info;
        // Type 2 is the special row: the call returns an error code and still fills info, so a
        // result other than 0 does not mean that info was left alone.
        EXPECT_EQ(f.Services_GetServiceInformation(row.type, info), row.result) << row.type;
        EXPECT_EQ(info.mName, row.name);
        EXPECT_EQ(info.mServiceType, row.type);
        EXPECT_EQ(info.mStreamBased, row.stream) << row.type;
        EXPECT_EQ(info.mBlockBased, !row.stream) << row.type;
        EXPECT_EQ(info.mTransferLimit, row.limit) << row.type;
        EXPECT_EQ(info.mReserved, -1);
    }
    for (zelto::ServiceTypeId type : {0u, 6u, 8u, 11u, 0x80000001u}) {
        zelto::ServiceInformation info;
        // Values that stand out, so that a write by the failing call would show. Type 8 is plainly
        // unknown here, though a selection answers it with a code of its own.
        info.mName = "kept";
        info.mTransferLimit = 7;
        EXPECT_EQ(f.Services_GetServiceInformation(type, info), hx::zelto_ServiceTypeUnknown) << type;
        EXPECT_EQ(info.mName, "kept");
        EXPECT_EQ(info.mTransferLimit, 7);
        zelto::ServiceInformation direct;
        EXPECT_EQ(facade.ServiceFactory().Services_GetServiceInformation(type, direct), hx::zelto_ServiceTypeUnknown);
    }
}

TEST(ServiceFactoryTest, BlockProvidersEventsReachTheFacadesHandlers) {
    FactoryFacade facade(nullptr, nullptr, true);
    FactorySeen seen;
    ASSERT_EQ(facade.RegisterEventHandler(72, FactorySingleHandler, &seen, false), 0);
    ASSERT_EQ(facade.RegisterEventHandler(74, FactorySingleHandler, &seen, false), 0);
    facade.ServiceFactory().FileTransferProvider().mSingleHandleEvent(zelto::Handle(7, 7), 72, hx::NoError);
    facade.ServiceFactory().ClipboardProvider()->mSingleHandleEvent(zelto::Handle(7, 8), 74, hx::NoError);
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread = facade.GetInternalMsgThreadInfo();
    // The empty job is a barrier on the message thread: the checks below count on both deliveries
    // having run before it. Event 74 was raised second, so it is the one left in seen.
    ASSERT_TRUE(hx_test::RunOnThread(*thread->threadObj(), [] {}));
    EXPECT_EQ(seen.calls.load(), 2);
    EXPECT_EQ(seen.event.load(), 74u);
}
