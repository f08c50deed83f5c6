// Window-manager calls from a peer: a series of packets delivered to a
// manager of every role that does not grab, so that the painting, capturing
// and recording layers all run. Input records: one flag byte (bit 0:
// snapshot), a 16-bit little-endian length, then that many packet bytes.
// After every packet the domain has no open numbering and no call pending,
// the selection names a desktop or none, every desktop has a root, and
// every node hangs at its recorded depth, at most 64 levels down, with its
// children in ascending z order. At the end the model is dumped, compared
// with itself and reset.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "../tests/serialization/serial/SerialTestDomain.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"

namespace {

typedef service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording::Manager Manager;

void Check(const Manager& manager) {
    if (!manager.mReceiveNumbering.empty() || manager.mInvokeOnReceive || manager.mCallArgumentsPending) abort();
    if (manager.mSelectedDesktop != service_layer::kInvalidDesktopName &&
        manager.mDesktops.count(manager.mSelectedDesktop) == 0)
        abort();
    for (const auto& desktop : manager.mDesktops) {
        if (!desktop.second.mRootNode) abort();
        std::vector<std::pair<Manager::NodePtr, std::uint32_t>> pending{{desktop.second.mRootNode, 0}};
        while (!pending.empty()) {
            const auto next = pending.back();
            pending.pop_back();
            if (next.second > Manager::kMaxTreeDepth || next.first->mTreeDepth != next.second) abort();
            std::int32_t last = INT32_MIN;
            for (const auto& child : next.first->mChildren) {
                if (!child || child->mProperties.mZValue < last) abort();
                last = child->mProperties.mZValue;
                pending.emplace_back(child, next.second + 1);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr pointer =
        service_layer::WindowManager::CreateClient_w_Painting_Capturing_Recording(settings, 0xFFFFFFFF);
    Manager& manager = dynamic_cast<Manager&>(*pointer);
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        manager.WriteEvent(packet);
        Check(manager);
    });
    std::ostringstream dump;
    for (const auto& desktop : manager.mDesktops) desktop.second.mRootNode->operator<<(dump);
    if (!manager.Equals(manager)) abort();
    manager.ResetReceive();
    if (!manager.mDesktops.empty()) abort();
    return 0;
}
