// Seeds for window_manager_calls: what a sharing manager sends to a new
// peer (the full-state sequence of two desktops with windows, a metafile
// content with two tiles and the placeholders) and the live manager and
// node calls that follow, as input records.
#include <string>

#include "../../tests/service_layer/applicationsharing/WindowTestDomain.h"
#include "../PacketSeeds.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"

// Sets up a sharing window manager with two desktops, attaches a recording sink, changes the tree,
// and writes the packets the sink holds as seeds. What is built before ConnectSink belongs to the
// state a new peer is given; the steps after it are the live changes, so moving a step across that
// line changes which kind of packet it leads to.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    typedef service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording Store;
    typedef Store::Manager Manager;
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr pointer =
        service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    // A reference into the object that pointer holds; the cast throws std::bad_cast should the
    // factory return another manager type.
    Manager& sharer = dynamic_cast<Manager&>(*pointer);
    sharer.ActivateModelSharing(true);

    Manager::NodePtr root(new Store::Node(&sharer));
    root->SetRegion(hx::Region(hx::Rect(0, 0, 640, 480)));
    sharer.AddDesktop("session_1", root, 0, 0x203040);
    Manager::NodePtr a(new Store::Node(&sharer)), b(new Store::Node(&sharer)), c(new Store::Node(&sharer));
    a->mProperties.mZValue = 3;
    root->AddChild(a);
    root->AddChild(b);
    a->AddChild(c);
    a->SetRegion(hx::Region(hx::Rect(5, 5, 100, 80)));
    hx::smart_ptr::Ptr<Store::EmfContent> emf(new Store::EmfContent(&sharer));
    // Ids 0 and 2 leave out 1, so the tile ids in the seed are not consecutive.
    for (std::uint32_t id : {0u, 2u}) {
        service_layer::EmfTile& tile = emf->mTiles[id];
        tile.mDrawFlag = true;
        tile.mPicture = window_test::Picture("EMF!");
    }
    c->SetContent(emf);
    sharer.AddDesktop("other", Manager::NodePtr(new Store::Node(&sharer)), 1, 0);
    sharer.SelectDesktop("session_1");

    serial_test::RecordingSink sink;
    sharer.ConnectSink(sharer.GetChannelId(), sink);
    b->Move(hx::Point(10, -2));
    root->SetZOrder(b->mProperties.mNodeId, 7);
    Manager::NodePtr d(new Store::Node(&sharer));
    root->AddChild(d);
    // Node a still has c below it, with the metafile content, so this removes a subtree and not a
    // single leaf.
    root->RemoveChild(a->mProperties.mNodeId);
    {
        hx::threading::Lock lock(sharer.GetDomainLock());
        sharer.mLockOutput.Call(-1, true);
    }
    // The selection moves to the other desktop first, so the one removed next is no longer the
    // selected one.
    sharer.SelectDesktop("other");
    sharer.RemoveDesktop("session_1");

    fuzz::WritePacketSeeds(folder, sink.Packets());
    // The sink is declared after the manager and so is destroyed before it; disconnecting here
    // ends the link while both still exist.
    sharer.DisconnectAll(sharer.GetChannelId());
    return 0;
}
