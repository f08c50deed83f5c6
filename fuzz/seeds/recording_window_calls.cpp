// Seeds for recording_window_calls: what a sharing manager sends to a new
// peer (the full-state sequence of two desktops with windows, a bitmap
// content and the placeholders) and the live manager and node calls that
// follow (moves, shapes, show states, filters, fill colours, children,
// contents, selection and removal), as input records.
#include <string>

#include "../../tests/serialization/serial/SerialTestDomain.h"
#include "../PacketSeeds.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    typedef service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording Store;
    typedef Store::Manager Manager;
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr pointer =
        service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    Manager& sharer = dynamic_cast<Manager&>(*pointer);
    sharer.ActivateModelSharing(true);

    Manager::NodePtr root(new Store::Node(&sharer));
    root->SetRegion(hx::Region(hx::Rect(0, 0, 640, 480)));
    root->SetShowState(service_layer::WindowNodeInterface::SHOW_CONTENT);
    sharer.AddDesktop("session_1", root, 0, 0x203040);
    Manager::NodePtr a(new Store::Node(&sharer)), b(new Store::Node(&sharer)), c(new Store::Node(&sharer));
    a->mProperties.mZValue = 3;
    root->AddChild(a);
    root->AddChild(b);
    a->AddChild(c);
    a->SetRegion(hx::Region(hx::Rect(5, 5, 100, 80)));
    c->SetContent(service_layer::WindowContentPtr(new Store::BmpContent(&sharer)));
    sharer.AddDesktop("other", Manager::NodePtr(new Store::Node(&sharer)), 1, 0);
    sharer.SelectDesktop("session_1");

    serial_test::RecordingSink sink;
    sharer.ConnectSink(sharer.GetChannelId(), sink);
    b->Move(hx::Point(10, -2));
    b->SetRegion(hx::Region(hx::Rect(0, 0, 30, 30)));
    b->SetShowState(service_layer::WindowNodeInterface::SHOW_SHAPE);
    b->SetFillColor(0xFF00FF00);
    b->SetColorFilter(hx::ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 40, 1.0f));
    root->SetZOrder(b->mProperties.mNodeId, 7);
    Manager::NodePtr d(new Store::Node(&sharer));
    root->AddChild(d);
    d->SetContent(service_layer::WindowContentPtr(new Store::BmpContent(&sharer)));
    d->SetContent(service_layer::WindowContentPtr());
    root->RemoveChild(a->mProperties.mNodeId);
    sharer.SelectDesktop("other");
    sharer.RemoveDesktop("session_1");

    fuzz::WritePacketSeeds(folder, sink.Packets());
    sharer.DisconnectAll(sharer.GetChannelId());
    return 0;
}
