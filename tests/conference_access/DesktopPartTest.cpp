// The facade's desktop-part handlers: their two tables, the part and
// reallocation deliveries on the internal thread with the picture kept
// alive while the handler is queued (the picture's last outside reference
// is dropped before the handler runs; AddressSanitizer sees a freed read),
// and the resize event.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "CallBacks.h"
#include "graphic/Bitmap.h"
#include "zelto/StandardInterface.h"

namespace {

typedef zelto::StandardInterface<zelto::ZeltoReducedSizeForGuestNoVoip> PartFacade;

struct PartSeen {
    std::vector<std::vector<int>> parts;  // x, y, width, height, first pixel, event
    std::vector<const void*> pointers;
    std::vector<std::int32_t> lengths;
    std::vector<std::uint32_t> firstWords;
    std::atomic<bool> onInternalThread{true};
};

void PartHandler(zelto::FlatInterfaceFacade* facade, zelto::Handle, int x, int y, int width, int height, void* pixels,
                 zelto::EventId event, hx::ErrorID, void* context) {
    PartSeen* seen = static_cast<PartSeen*>(context);
    if (!facade->CurrentIsInternalZeltoThread()) seen->onInternalThread = false;
    seen->parts.push_back({x, y, width, height, static_cast<int>(*static_cast<std::uint32_t*>(pixels)),
                           static_cast<int>(event)});
    seen->pointers.push_back(pixels);
}

void PartBlockHandler(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::Handle, const zelto::MemoryBlock& block,
                      zelto::EventId, hx::ErrorID, void* context) {
    PartSeen* seen = static_cast<PartSeen*>(context);
    seen->pointers.push_back(block.mData);
    seen->lengths.push_back(block.mLength);
    seen->firstWords.push_back(*reinterpret_cast<const std::uint32_t*>(block.mData));
}

void PartResized(zelto::FlatInterfaceFacade*, zelto::Handle, zelto::EventId event, hx::ErrorID, void* context) {
    static_cast<PartSeen*>(context)->parts.push_back({static_cast<int>(event)});
}

// A picture whose pixel (x, y) holds y * 1000 + x.
hx::smart_ptr::Ptr<hx::Bitmap> PartPicture(int width, int height) {
    hx::smart_ptr::Ptr<hx::Bitmap> picture(new hx::Bitmap(width, height, false));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture->GetPixels()[y * width + x] = static_cast<std::uint32_t>(y * 1000 + x);
    return picture;
}

// Holds the facade's internal thread until the returned promise is kept.
std::promise<void> HoldPartThread(PartFacade& facade) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    facade.GetInternalMsgThreadInfo()->threadObj()->ScheduleOperation(
        hx_test::MakeCallBack([released] { released.wait(); }));
    return release;
}

}  // namespace

TEST(DesktopPartTest, RegistrationTables) {
    PartFacade facade(nullptr, nullptr, true);
    zelto::FlatInterfaceFacade& f = facade;
    PartSeen seen;
    const zelto::Handle t(0x05000001u, 4), u(0x05000001u, 5);
    EXPECT_EQ(f.DesktopTransferService_RegisterDesktopPartCallback(t, 37, nullptr, &seen), 0) << "nothing to remove";
    EXPECT_EQ(f.DesktopTransferService_RegisterDesktopPartCallback(t, 37, PartHandler, &seen), 0);
    EXPECT_EQ(f.DesktopTransferService_RegisterDesktopPartCallback(t, 37, PartHandler, nullptr),
              hx::zelto_EventHandlerCannotBeSetTwice);
    // Event 38 files in the other table: the same handle is free there, and
    // picture changes of u never reach its handler.
    EXPECT_EQ(f.DesktopTransferService_RegisterDesktopPartCallback(t, 38, PartHandler, &seen), 0);
    EXPECT_EQ(f.DesktopTransferService_RegisterDesktopPartCallback(u, 38, PartHandler, &seen), 0);
    hx::smart_ptr::Ptr<hx::Bitmap> picture = PartPicture(8, 8);
    facade.BitmapPartChangedSignalCallback(u, hx::Rect(1, 1, 3, 3), picture->GetPixels() + 9, picture);
    // Removing and registering again.
    EXPECT_EQ(f.DesktopTransferService_RegisterDesktopPartCallback(t, 37, nullptr, nullptr), 0);
    facade.BitmapPartChangedSignalCallback(t, hx::Rect(1, 1, 3, 3), picture->GetPixels() + 9, picture);
    EXPECT_EQ(f.DesktopTransferService_RegisterDesktopPartCallback(t, 37, PartHandler, &seen), 0);
    ASSERT_TRUE(hx_test::RunOnThread(*f.GetInternalMsgThreadInfo()->threadObj(), [] {}));
    EXPECT_TRUE(seen.parts.empty());
}

TEST(DesktopPartTest, PartsReallocationAndResizeOnTheInternalThreadWithThePictureKept) {
    PartFacade facade(nullptr, nullptr, true);
    zelto::FlatInterfaceFacade& f = facade;
    PartSeen seen;
    const zelto::Handle t(0x05000001u, 4);
    ASSERT_EQ(f.DesktopTransferService_RegisterDesktopPartCallback(t, 37, PartHandler, &seen), 0);
    ASSERT_EQ(f.RegisterMemoryBlockEventHandler(39, PartBlockHandler, &seen), 0);
    ASSERT_EQ(f.RegisterEventHandler(38, PartResized, &seen, false), 0);

    std::promise<void> release = HoldPartThread(facade);
    const int width = 16;
    std::vector<const void*> expected;
    {
        hx::smart_ptr::Ptr<hx::Bitmap> picture = PartPicture(width, 8);
        std::uint32_t* pixels = picture->GetPixels();
        // A part, an empty part, then the picture replaced.
        facade.BitmapPartChangedSignalCallback(t, hx::Rect(3, 2, 7, 5), pixels + 2 * width + 3, picture);
        facade.BitmapPartChangedSignalCallback(t, hx::Rect(5, 5, 5, 5), pixels + 5 * width + 5, picture);
        facade.DeliverReallocatedPicture(t, pixels, width * 8 * 4, picture);
        facade.BitmapResizedSignalCallback(t);
        expected = {pixels + 2 * width + 3, pixels + 5 * width + 5, pixels};
        // The provider's reference goes before any handler ran.
    }
    release.set_value();
    ASSERT_TRUE(hx_test::RunOnThread(*f.GetInternalMsgThreadInfo()->threadObj(), [] {}));

    ASSERT_EQ(seen.parts.size(), 3u);
    EXPECT_EQ(seen.parts[0], (std::vector<int>{3, 2, 4, 3, 2003, 37}));
    EXPECT_EQ(seen.parts[1], (std::vector<int>{5, 5, 0, 0, 5005, 37}));
    EXPECT_EQ(seen.parts[2], (std::vector<int>{38}));
    EXPECT_EQ(seen.pointers, expected) << "the picture's own pixels, not a copy";
    EXPECT_EQ(seen.lengths, (std::vector<std::int32_t>{width * 8 * 4}));
    EXPECT_EQ(seen.firstWords, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(seen.onInternalThread.load());
}
