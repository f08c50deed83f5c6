// Window-manager and node calls from a peer into a recording-only store
// whose manager records into a movie: input records of one flag byte (bit
// 0: snapshot), a 16-bit little-endian length and that many packet bytes;
// a frame is closed after every packet (a selection change makes the next
// one a key frame). After every frame no desktop is left collected as
// added; after a last key frame every node's record of children is its
// children's names, with nothing pending; then the recording and the movie
// stop and the file is complete.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "RecordedManager.h"

namespace {

typedef fuzz::RecordedManager::Manager Manager;

void CheckKeyFrame(const Manager& manager) {
    for (const auto& desktop : manager.mDesktops) {
        std::vector<Manager::NodePtr> pending{desktop.second.mRootNode};
        while (!pending.empty()) {
            const Manager::NodePtr node = pending.back();
            pending.pop_back();
            if (!node->mRemovedChildren.empty() || !node->mAddedChildren.empty()) abort();
            std::set<std::string> names;
            for (const auto& child : node->mChildren) {
                names.insert(child->GetRecordingName());
                pending.push_back(child);
            }
            if (names != node->mRecordedChildren) abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RecordedManager recorded;
    Manager& manager = recorded.manager;
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        manager.WriteEvent(packet);
        recorded.Frame(false);
        hx::threading::Lock lock(manager.GetDomainLock());
        if (!manager.mAddedDesktops.empty()) abort();
    });
    {
        hx::threading::Lock guard(recorded.movie->GetLock());
        recorded.movie->mDesktopSelectionFrame = recorded.movie->mFrameCount;
        recorded.movie->NextFrame(false, false);
        hx::threading::Lock lock(manager.GetDomainLock());
        CheckKeyFrame(manager);
    }
    return 0;
}
