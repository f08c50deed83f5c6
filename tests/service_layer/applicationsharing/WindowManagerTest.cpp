// The window manager in one process: registration, the six stores through
// their factories, the four handlers, the reset and the receive counting.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/BandwidthController.h"
#include "Command.h"
#include "LogCapture.h"
#include "XServer.h"
#include "applicationsharing/WindowManager.h"
#include "WindowTestDomain.h"

namespace {

using namespace service_layer;
// The registration list and all handler tests use the store that combines the three layers, so one
// manager shows the desktop model and the recording layer's reaction together.
typedef WindowTypeStore4Client_w_Paint_Capturing_Recording AllRoles;
typedef AllRoles::Manager AllRolesManager;

// ---- registration ----------------------------------------------------------

template <class TS>
void ExpectStoreRegistration() {
    typedef WindowManagerRMI<TS> Rmi;
    // The same expectations run for six stores, so the trace puts the store's type id into a
    // failure message that would otherwise look identical for each.
    SCOPED_TRACE(TS::ManagerTypeId);
    EXPECT_EQ(Rmi::WindowManagerRMI_fullId().first, 0x4395);
    EXPECT_EQ(Rmi::WindowManagerRMI_fullId().second, "class WindowManagerRMI");
    const sl::ClassVersion& version = Rmi::objVersion();
    EXPECT_EQ(version.mType, sl::ClassVersion::TYPE_SERIAL_CLASS);
    EXPECT_EQ(version.mClassId, 0x4395);
    EXPECT_EQ(version.GetVersion(), "1.49");
    EXPECT_EQ(version.GetCompatibleVersion(), "1.0");
    EXPECT_EQ(TS::Node::g_id().first, 0xC151);
    EXPECT_EQ(TS::Node::g_version().GetVersion(), "1.7");
    // Node has equal current and compatible versions, 1.7 and 1.7, while the manager at 1.49 still
    // names 1.0 as compatible. A version bump has to be repeated here.
    EXPECT_EQ(TS::Node::g_version().GetCompatibleVersion(), "1.7");
    EXPECT_EQ(TS::EmfContent::g_id().first, 0xACE8);
    EXPECT_EQ(TS::EmfContent::g_version().GetVersion(), "1.7");
    EXPECT_EQ(TS::BmpContent::g_id().first, 0x9C27);
    EXPECT_EQ(TS::BmpContent::g_version().GetVersion(), "1.7");
    EXPECT_EQ(Rmi::CreateObject(nullptr), nullptr);
}

TEST(WindowManagerRegistration, EveryStoreRegistersTheFourClassesWithTheirVersions) {
    // The lookups below rely on the registration having happened, so the test stops here if it has
    // not.
    ASSERT_TRUE(WindowModelRegistered());
    // Each call instantiates the template for another store. The expectations inside do not abort,
    // so one failing store does not hide the results of the next.
    ExpectStoreRegistration<WindowTypeStore4Client_w_Paint>();
    ExpectStoreRegistration<WindowTypeStore4Client_w_Capturing>();
    ExpectStoreRegistration<WindowTypeStore4Client_w_Recording>();
    ExpectStoreRegistration<WindowTypeStore4Client_w_Paint_Capturing>();
    ExpectStoreRegistration<WindowTypeStore4Client_w_Paint_Recording>();
    ExpectStoreRegistration<AllRoles>();

    // The ids are CRC-16/USB of the names, computed by crcmod.
    const std::string ids = hx_test::CommandOutput(
        "/usr/bin/python3 -c \"import crcmod.predefined; f = crcmod.predefined.mkCrcFun('crc-16-usb'); "
        "print(' '.join('%04x' % f(n.encode()) for n in ['class WindowManagerRMI', 'class \\\\\\\"WindowNodeRMI"
        "\\\\\\\"', 'class \\\\\\\"WindowBmpContentRMI\\\\\\\"', 'class \\\\\\\"WindowEmfContentRMI\\\\\\\"']))\"");
    // Output follows the order of the name list: manager, node, bitmap content, metafile content.
    // The quotes belong to the last three names: the C++ literal hands the shell three backslashes
    // and a quote, Python then gets one backslash and a quote, and the hashed name contains the
    // bare quote. Four lower-case digits and print's newline complete the expected text.
    EXPECT_EQ(ids, "4395 c151 9c27 ace8\n");

    // The class list keeps the first registration of each name; only the
    // manager enters the id map, with a creator that builds nothing.
    const auto& names = sl::Serial::GetClassIdList();
    // Checked before the lookup because at() throws on a missing key.
    ASSERT_EQ(names.count("class WindowManagerRMI"), 1u);
    // These addresses depend on registration order: the manager's name was first taken by the
    // AllRoles instantiation, the three others by the Paint store. Registering the stores in
    // another order changes which creators belong here.
    EXPECT_EQ(names.at("class WindowManagerRMI"), &WindowManagerRMI<AllRoles>::CreateObject);
    EXPECT_EQ(names.at("class \"WindowNodeRMI\""), &WindowTypeStore4Client_w_Paint::Node::CreateObject);
    EXPECT_EQ(names.at("class \"WindowEmfContentRMI\""), &WindowTypeStore4Client_w_Paint::EmfContent::CreateObject);
    EXPECT_EQ(names.at("class \"WindowBmpContentRMI\""), &WindowTypeStore4Client_w_Paint::BmpContent::CreateObject);
    const auto& creators = sl::Serial::GetClassId2Object();
    ASSERT_EQ(creators.count(0x4395), 1u);
    EXPECT_EQ(creators.at(0x4395)(nullptr), nullptr);
    // Counts cannot be negative, so a sum of zero proves that none of the three ids is in the map.
    EXPECT_EQ(creators.count(0xC151) + creators.count(0x9C27) + creators.count(0xACE8), 0u);
}

// ---- the six stores --------------------------------------------------------

struct StoreRow {
    const char* name;
    // All factories share this signature, which lets one loop run them from a table.
    WindowManager::ManagerPtr (*create)(WindowManager::Settings&, unsigned int);
    // Differs from store to store, unlike the class id, which is 0x4395 for each of them.
    std::uint64_t typeId;
    // The three flags select the expected answer wherever the stores differ; expectations that
    // don't use them hold for every row.
    bool painting;
    bool capturing;
    bool recording;
};

// Capturing with recording but without painting is the one combination of roles that has no row.
const StoreRow kStores[] = {
    {"Paint", &WindowManager::CreateClient_w_Painting, 0x5DB25C, true, false, false},
    {"Capturing", &WindowManager::CreateClient_w_Capturing, 0x781334, false, true, false},
    {"Recording", &WindowManager::CreateClient_w_Recording, 0x6760F4, false, false, true},
    {"Paint_Capturing", &WindowManager::CreateClient_w_Painting_Capturing, 0x77325C, true, true, false},
    {"Paint_Recording", &WindowManager::CreateClient_w_Painting_Recording, 0x6BE61C, true, false, true},
    {"Paint_Capturing_Recording", &WindowManager::CreateClient_w_Painting_Capturing_Recording, 0x61E61C, true, true,
     true},
};

// Walks each factory's manager through identity, then painting, capturing and recording. The order
// matters in the capturing part, where pausing, activating and resetting build on each other's
// state.
TEST(WindowManagerStores, FactoriesBuildEachStoresManagerWithItsAbilities) {
    // The capturing managers grab a display.
    hx_test::UseXServer();
    // Declared before the managers so that it is destroyed after them; they hand out its address
    // through GetSettingsStore.
    hx::configuration::MapPropertyStore settings;
    // Every manager without painting answers with one shared placeholder.
    WindowManager::ManagerPtr reference = WindowManager::CreateClient_w_Capturing(settings, 0xFFFFFFFF);
    for (const StoreRow& row : kStores) {
        SCOPED_TRACE(row.name);
        WindowManager::ManagerPtr manager = row.create(settings, 0xFFFFFFFF);
        // A null pointer has to end the test, since the lines below dereference it.
        ASSERT_TRUE(manager);
        // The returned pointer is the sole owner, so the factory must not leave a reference of its
        // own behind.
        EXPECT_EQ(manager->GetRefCount(), 1);
        EXPECT_EQ(manager->GetTypeId(), row.typeId);
        EXPECT_EQ(manager->GetSettingsStore(), &settings);
        EXPECT_EQ(manager->GetClassId(), 0x4395);
        EXPECT_EQ(manager->GetChannelId(), 0x0395);
        EXPECT_EQ(manager->GetName(), "class WindowManagerRMI");
        EXPECT_EQ(manager->GetClassVersion()->GetVersion(), "1.49");
        EXPECT_TRUE(manager->IsClient());
        EXPECT_FALSE(manager->IsServer());
        hx::smart_ptr::Ptr<hx::Emf> emf;
        EXPECT_EQ(manager->SetDesktopContent(emf, "d"), hx::dl_ServiceNotSupported);
        // The manager's own creator table holds the three model classes, although the global id
        // map checked above lacks them.
        EXPECT_EQ(manager->mClassCreators.count(kWindowNodeClassId), 1u);
        EXPECT_EQ(manager->mClassCreators.count(kWindowEmfContentClassId), 1u);
        EXPECT_EQ(manager->mClassCreators.count(kWindowBmpContentClassId), 1u);

        EXPECT_EQ(manager->HasPaintingAbilities(), row.painting ? hx::NoError : hx::dl_ServiceNotSupported);
        // Compares addresses, not contents. For Recording both sides are true, because it shares
        // the placeholder with the reference; for Paint both are false, because it has its own
        // event.
        EXPECT_EQ(&manager->GetReplaceBitmapEvent() == &reference->GetReplaceBitmapEvent(), !row.painting);
        EXPECT_EQ(&manager->GetInvalidRegionEvent() == &reference->GetInvalidRegionEvent(), !row.painting);
        EXPECT_EQ(static_cast<bool>(manager->GetBitmap()), row.painting) << "painting owns an output bitmap";

        EXPECT_EQ(manager->HasCapturingAbilities(), row.capturing);
        EXPECT_EQ(manager->GetCapturingWindowEvent() != nullptr, row.capturing);
        EXPECT_TRUE(manager->GetVisibleMonitorRegion().IsEmpty());
        // Returns NoError with or without capturing, so the result code says nothing about the
        // effect. Only the query on the next line tells the stores apart.
        EXPECT_EQ(manager->PauseVisualGrabbing(true), hx::NoError);
        EXPECT_EQ(manager->IsGrabbingPausing(), row.capturing);
        EXPECT_EQ(manager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
        // Grabbing counts as active even though the pause requested above was never lifted: the
        // two states are reported separately.
        EXPECT_EQ(manager->IsGrabbing(), row.capturing);
        EXPECT_EQ(manager->AcceptsPeerPackets(), !row.capturing);
        // For capturing stores grabbing is on at this point, so the check below observes a real
        // change; for the others it was already off.
        manager->ResetReceive();
        EXPECT_FALSE(manager->IsGrabbing()) << "a reset stops grabbing";

        EXPECT_EQ(manager->HasRecordingAbilities(), row.recording);
    }
}

TEST(WindowManagerStores, TheBandwidthArgumentReachesTheDomain) {
    hx::configuration::MapPropertyStore settings;
    WindowManager::ManagerPtr unlimited = WindowManager::CreateClient_w_Painting(settings, 0xFFFFFFFF);
    EXPECT_EQ(unlimited->GetPendingBytes(1), 0u);
    EXPECT_EQ(unlimited->GetOutgoingBandwidth(), std::make_pair(1000000u, 1000u));
    WindowManager::ManagerPtr limited = WindowManager::CreateClient_w_Recording(settings, 51200);
    // The expected rate comes from a controller built with the same argument, so the test checks
    // that 51200 is passed on without fixing how the controller turns it into a rate.
    const sl::BandwidthController controller(51200);
    EXPECT_EQ(limited->GetOutgoingBandwidth(), std::make_pair(controller.GetRate(), 1000u));
}

TEST(WindowManagerStores, ThePaintingLayerReadsAndFollowsItsSetting) {
    hx::configuration::MapPropertyStore settings;
    // Set before construction, so the first check can only pass if the constructor reads the
    // store. Any non-zero value counts as on: 7 here, -1 further down.
    settings.SetPropertyAsInt("ShowRemoteMouse", 7, true);
    // Built directly as the concrete type, whose mShowRemoteMouse and mCollector are inspected
    // below.
    WindowTypeStore4Client_w_Paint::Manager manager(settings, 0xFFFFFFFF);
    EXPECT_TRUE(manager.mShowRemoteMouse);
    settings.SetPropertyAsInt("ShowRemoteMouse", 0, true);
    EXPECT_FALSE(manager.mShowRemoteMouse) << "a change is followed";
    // The flag is off at this point, so a listener that ignored the property's name would turn it
    // on with this 1.
    settings.SetPropertyAsInt("OtherSetting", 1, true);
    EXPECT_FALSE(manager.mShowRemoteMouse);
    settings.SetPropertyAsInt("ShowRemoteMouse", -1, true);
    EXPECT_TRUE(manager.mShowRemoteMouse);
    EXPECT_EQ(manager.mCollector.mChangeCount.get(), 0) << "nothing is repainted";
}

// ---- handlers --------------------------------------------------------------

class WindowManagerHandlerTest : public ::testing::Test {
protected:
    typedef AllRolesManager::NodePtr NodePtr;

    WindowManagerHandlerTest() : manager(settings, 0xFFFFFFFF) {}

    // Returns the root so that a test can keep a reference of its own; a caller that ignores the
    // result leaves the desktop as the holder.
    NodePtr Add(std::string name, std::uint8_t flag = 0, std::uint32_t colour = 0) {
        NodePtr root(new AllRoles::Node(&manager));
        hx::RGBQUAD c(colour);
        // Held across the handler call because the racing test runs Add beside StartReceive and
        // StopReceive. Select and Remove take no lock and are called from a single thread.
        hx::threading::Lock lock(manager.GetDomainLock());
        manager.HandleRpcAddDesktop(name, root, flag, c);
        return root;
    }
    void Select(std::string name) { manager.HandleRpcSelectDesktop(name); }
    void Remove(std::string name) { manager.HandleRpcRemoveDesktop(name); }
    // Copies the keys in the map's iteration order, which is what the ordering checks compare.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const auto& entry : manager.mDesktops) out.push_back(entry.first);
        return out;
    }

    // Must stay ahead of manager: members are constructed in declaration order, and the manager
    // receives a reference to this store.
    hx::configuration::MapPropertyStore settings;
    AllRolesManager manager;
};

TEST_F(WindowManagerHandlerTest, SelectAddAndRemoveKeepTheSelectionRules) {
    EXPECT_EQ(manager.mSelectedDesktop, "VelmoraInvalidDesktop");
    Select("a");
    EXPECT_EQ(manager.mSelectedDesktop, "VelmoraInvalidDesktop") << "unknown name";
    Add("a");
    EXPECT_EQ(manager.mSelectedDesktop, "VelmoraInvalidDesktop") << "adding never selects";
    Add("b");
    Add("c");
    Select("c");
    Select("x");
    EXPECT_EQ(manager.mSelectedDesktop, "c");
    Remove("x");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(manager.mSelectedDesktop, "c");
    Remove("b");
    EXPECT_EQ(manager.mSelectedDesktop, "a") << "the first remaining, even when another was selected";
    // With "a" selected, removing it moves the selection to "c", the only one left; removing "c"
    // then leaves nothing to select and the invalid name returns.
    Remove("a");
    Remove("c");
    EXPECT_EQ(manager.mSelectedDesktop, "VelmoraInvalidDesktop");
    EXPECT_TRUE(manager.mDesktops.empty());

    // Names order by unsigned bytes, a prefix first.
    for (const char* name : {"ab", "\xC3\xA9", "a", "B"}) Add(name);
    // By first byte, B is 0x42, a is 0x61 and the accented letter starts with 0xC3. Compared as
    // signed chars, 0xC3 would be negative and come first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"B", "a", "ab", "\xC3\xA9"}));
}

TEST_F(WindowManagerHandlerTest, AddingAnExistingNameReplacesRootFlagAndColour) {
    // The flag arrives as a byte and is stored as a bool, so 7 must read back as true.
    NodePtr first = Add("d", 7, 0x112233);
    EXPECT_TRUE(manager.mDesktops["d"].mAutoBackground);
    EXPECT_EQ(manager.mDesktops["d"].mBackgroundColor, hx::RGBQUAD(0x112233));
    // Planted straight into the entry to show that adding the name again updates the existing
    // entry instead of building a fresh one, which would lose this node.
    NodePtr placeholder(new AllRoles::Node(&manager));
    manager.mDesktops["d"].mAccessDeniedNode = placeholder;
    Select("d");

    // The raw pointer keeps the node reachable without owning it. It is valid only while the
    // desktop holds the node, so it must not be used after the second Add.
    AllRoles::Node* old = first.get();
    first.reset();
    EXPECT_EQ(old->GetRefCount(), 1) << "held by the desktop only";
    NodePtr second = Add("d", 0, 0x445566);
    EXPECT_EQ(manager.mDesktops["d"].mRootNode, second);
    EXPECT_FALSE(manager.mDesktops["d"].mAutoBackground);
    EXPECT_EQ(manager.mDesktops["d"].mBackgroundColor, hx::RGBQUAD(0x445566));
    EXPECT_EQ(manager.mDesktops["d"].mAccessDeniedNode, placeholder);
    EXPECT_EQ(manager.mSelectedDesktop, "d");
}

TEST_F(WindowManagerHandlerTest, ADesktopWithoutRootIsRefusedWithOneLogLine) {
    hx_test::LogCapture log(hx::LogError);
    std::string name = "d";
    NodePtr none;
    std::uint8_t flag = 1;
    hx::RGBQUAD colour;
    // Called directly, because Add always creates a root node.
    manager.HandleRpcAddDesktop(name, none, flag, colour);
    ASSERT_TRUE(log.WaitFor("without a root node"));
    EXPECT_TRUE(manager.mDesktops.empty());
    EXPECT_TRUE(manager.mAddedDesktops.empty()) << "the layers saw nothing";
}

TEST_F(WindowManagerHandlerTest, ResetRemovesEveryDesktopThroughTheBoundHandlerInNameOrder) {
    int destroyed = 0;
    NodePtr c = Add("c");
    Add("a");
    Add("b");
    Select("b");
    // Locked beforehand so that the reset has something to clear.
    bool locked = true;
    manager.HandleRpcLockOutput(locked);
    // A content the node dropped waits in the lazy-delete cache.
    WindowContentPtr content(new window_test::TestContent(&manager, 1, &destroyed));
    c->HandleRpcSetContent(content);
    // The test gives up its reference before the node does, which leaves the cache as the
    // content's last holder.
    content.reset();
    c->HandleRpcClearContent();
    c.reset();
    ASSERT_EQ(WindowContentInterface::LazyDeleteCount(&manager), 1u);
    // A frame (with no movie) takes the three desktops as recorded, so the
    // recording layer notes each removal and counts one change for it.
    manager.RecordFrame(false);
    // Taken after RecordFrame, so the difference below counts the removals alone: three desktops,
    // three changes.
    const std::int32_t changes = manager.mRecordingCollector.mChangeCount.get();

    manager.ResetReceive();
    EXPECT_EQ(manager.mRemovedDesktops, (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(manager.mRecordingCollector.mChangeCount.get() - changes, 3);
    EXPECT_TRUE(manager.mDesktops.empty());
    EXPECT_EQ(manager.mSelectedDesktop, "VelmoraInvalidDesktop");
    EXPECT_FALSE(manager.mOutputLocked);
    EXPECT_EQ(WindowContentInterface::LazyDeleteCount(&manager), 0u);
    // Emptying the cache must really destroy the content, and do so exactly once.
    EXPECT_EQ(destroyed, 1);
}

// Follows the count through 1, 2, 1 and 0. Only the steps from 0 to 1 and from 1 to 0 may empty
// the model.
TEST_F(WindowManagerHandlerTest, TheFirstStartAndTheLastStopEmptyTheModel) {
    Add("a");
    manager.StartReceive(7);
    EXPECT_TRUE(manager.mDesktops.empty()) << "first start";
    // Added again between the two starts, so finding it after StopReceive(7) proves that neither
    // the second start nor the first stop reset anything.
    Add("a");
    manager.StartReceive(8);
    manager.StopReceive(7);
    EXPECT_EQ(manager.mDesktops.size(), 1u) << "a connection is still open";
    EXPECT_EQ(manager.GetReceiveCount(), 1);
    manager.StopReceive(8);
    EXPECT_TRUE(manager.mDesktops.empty()) << "last stop";
    EXPECT_EQ(manager.GetReceiveCount(), 0);
}

// Starts and stops from several threads while another thread adds
// desktops: the count always ends at zero with the model empty. Meant for
// ThreadSanitizer as much as for the result.
TEST_F(WindowManagerHandlerTest, StartsAndStopsRacingKeepCountAndResetTogether) {
    std::atomic<bool> adding(true);
    // Keeps replacing the same desktop until told to stop, so resets regularly meet a model that
    // is being changed.
    std::thread adder([&] {
        while (adding.load()) Add("x");
    });
    std::vector<std::thread> threads;
    // Every thread gets its own connection id, captured by value because the loop goes on changing
    // the variable.
    for (unsigned short id = 1; id <= 4; ++id)
        threads.emplace_back([this, id] {
            // Each start is paired with a stop on the same thread, so 800 of each bring the count
            // back to zero however they interleave.
            for (int i = 0; i < 200; ++i) {
                manager.StartReceive(id);
                manager.StopReceive(id);
            }
        });
    // The workers finish before the adder is told to stop, so adding overlaps all of their rounds.
    for (std::thread& t : threads) t.join();
    adding.store(false);
    adder.join();
    EXPECT_EQ(manager.GetReceiveCount(), 0);
    // The adder may have put "x" back after the last stop. With the count at zero this is a first
    // start again, so it empties the model before the check.
    manager.StartReceive(1);
    EXPECT_TRUE(manager.mDesktops.empty());
    // Balances the start above, so the manager is destroyed with no connection open.
    manager.StopReceive(1);
}

}  // namespace
