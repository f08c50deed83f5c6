// Seeds for window_node_calls: what a sharing side sends for a small tree
// (a root with children, grandchildren and contents, one of them a metafile
// content with two tiles, one a bitmap content) and the node and content
// calls that follow, as input records.
#include <fstream>
#include <string>

#include "../../tests/service_layer/applicationsharing/WindowTestDomain.h"
#include "../PacketSeeds.h"

// Records what a sending window domain emits while a node tree is added and then changed, and
// writes the sink's packets as seeds. The sink is connected while the domain has no root yet, so
// the tree reaches it through AddRoot and the calls after that. Each content is set on its node
// before calls are made on the content itself.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    typedef window_test::WindowDomain<service_layer::WindowTypeStore4Client_w_Paint_Capturing> Sender;
    Sender sender;
    serial_test::RecordingSink sink;
    sender.ConnectSink(sender.GetChannelId(), sink);

    Sender::NodePtr root = sender.NewNode();
    root->SetRegion(hx::Region(hx::Rect(0, 0, 640, 480)));
    root->SetShowState(1);
    Sender::NodePtr a = sender.NewNode(), b = sender.NewNode(), c = sender.NewNode();
    // Different z values for a and b give the siblings an order other than the one they are added
    // in: a comes first but has 3, b has 1.
    a->mProperties.mZValue = 3;
    b->mProperties.mZValue = 1;
    root->AddChild(a);
    root->AddChild(b);
    a->AddChild(c);
    a->SetContent(service_layer::WindowContentPtr(new window_test::TestContent(&sender, 7)));
    sender.AddRoot(root);

    Sender::NodePtr d = sender.NewNode();
    root->AddChild(d);
    d->Move(hx::Point(10, -2));
    d->SetRegion(hx::Region(hx::Rect(1, 2, 30, 40)));
    d->SetFillColor(0x112233);
    d->SetColorFilter(hx::ColorFilter(1, 0.5f, 2, 1.0f, 3, 1.0f, 40, 1.0f));
    d->mSetSystemWindowState.Call(-1, 4u, std::string("ab"));
    root->SetZOrder(d->mProperties.mNodeId, 2);
    // Content is set and then replaced by a null pointer, so the seeds hold both the arrival and
    // the removal of a content; d is free again for the bitmap further down.
    d->SetContent(service_layer::WindowContentPtr(new window_test::TestContent(&sender, 9)));
    d->SetContent(service_layer::WindowContentPtr());
    typedef service_layer::WindowTypeStore4Client_w_Paint_Capturing::EmfContent EmfContent;
    hx::smart_ptr::Ptr<EmfContent> emf(new EmfContent(&sender));
    // Tile 3 has to be among these ids, since its placement is read again for the
    // mSetEmfProperties call.
    for (std::uint32_t id : {0u, 3u}) {
        service_layer::EmfTile& tile = emf->mTiles[id];
        tile.mPlacement.rightBottom =
            hx::RelativeCorner(hx::RelativeCorner::Right, 0, -4, hx::RelativeCorner::Bottom, 0, -4);
        tile.mDrawFlag = true;
        tile.mPicture = window_test::Picture("EMF!");
    }
    c->SetContent(emf);
    {
        // One hold of the lock spans the three calls, so no other holder of the domain lock can
        // come between them; the block releases it before the next SetContent.
        hx::threading::Lock lock(sender.GetDomainLock());
        emf->mSetEmfProperties.Call(-1, std::uint16_t(3), emf->mTiles[3].mPlacement, std::uint8_t(1), false);
        emf->mEraseEmf.Call(-1, std::uint16_t(0));
        emf->mRemoveEmfRecord.Call(-1, std::uint16_t(3), 5u);
    }
    typedef service_layer::WindowTypeStore4Client_w_Paint_Capturing::BmpContent BmpContent;
    hx::smart_ptr::Ptr<BmpContent> bmp(new BmpContent(&sender));
    d->SetContent(bmp);
    {
        hx::threading::Lock lock(sender.GetDomainLock());
        // Fills all three parts of the update, changed entries, full entries and a move, so that
        // none of them is written empty.
        service_layer::bmp_processing::PaletteUpdate update;
        update.mChanged[1] = 0x102030;
        update.mFull[4] = 0x405060;
        update.mFull[5] = 0x708090;
        update.mMoves.emplace_back(7, 1);
        bmp->mUpdatePalette.Call(-1, update);
        // Output is locked before the region call and unlocked after it, so the region update
        // travels between the pair.
        bmp->mLockOutput.Call(-1, true);
        // map2 stays empty on purpose and is passed that way. The other two lists get explicit
        // lengths, which for payload keeps the zero byte at its end.
        hx::mem::MemoryAtomList map0, map2, payload;
        map0.push_back("\x01\x02", 2);
        payload.push_back("\x78\x9c\x03\x00", 4);
        // Two rectangles that do not touch, so the layer is a true region and not a single box.
        hx::Region layer0(hx::Rect(0, 0, 3, 3));
        layer0.AddRect(hx::Rect(4, 0, 6, 2));
        bmp->mSetRegion.Call(-1, static_cast<unsigned char>(0), 0u, layer0, hx::Region(hx::Rect(0, 3, 2, 6)), map0,
                             false, map2, 4u, payload);
        bmp->mLockOutput.Call(-1, false);
    }
    root->RemoveChild(b->mProperties.mNodeId);
    // Node a still has its child c at this point, so the call concerns a node that is not empty.
    a->mClearChilds.Call(-1);

    // The first packet is the snapshot.
    fuzz::WritePacketSeeds(folder, sink.Packets(), false, 1);
    sender.DisconnectAll(sender.GetChannelId());
    return 0;
}
