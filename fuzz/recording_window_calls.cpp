// Window-manager and node calls from a peer into a recording-only store
// whose manager records into a movie: input records of one flag byte (bit
// 0: snapshot), a 16-bit little-endian length and that many packet bytes;
// a frame is closed after every packet (a selection change makes the next
// one a key frame). After every frame no desktop is left collected as
// added; after a last key frame every node's record of children is its
// children's names, with nothing pending; then the recording and the movie
// stop and the file is complete.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "../tests/serialization/SerialTestDomain.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "swf/SWF_Movie.h"

namespace {

typedef service_layer::WindowTypeStore4Client_w_Recording::Manager Manager;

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

const std::string& Folder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/";
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr pointer =
        service_layer::WindowManager::CreateClient_w_Recording(settings, 0xFFFFFFFF);
    Manager& manager = dynamic_cast<Manager&>(*pointer);
    hx::smart_ptr::Ptr<service_layer::SWF_Movie> movie(
        new service_layer::SWF_Movie(1, 4, 1, 1024000, hx::io::Path(Folder(), false)));
    movie->SetClockRegistration(false);
    const std::string path = Folder() + "hx_fuzz_recording_" + std::to_string(::getpid()) + ".swf";
    if (movie->Start(hx::io::Path(path, true), hx::Point(640, 480)) != hx::NoError) abort();
    if (manager.StartRecording(movie, "sw0") != hx::NoError) abort();
    auto frame = [&] {
        hx::threading::Lock guard(movie->GetLock());
        movie->NextFrame(false, false);
    };
    frame();
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        manager.WriteEvent(packet);
        frame();
        hx::threading::Lock lock(manager.GetDomainLock());
        if (!manager.mAddedDesktops.empty()) abort();
    });
    {
        hx::threading::Lock guard(movie->GetLock());
        movie->mDesktopSelectionFrame = movie->mFrameCount;
        movie->NextFrame(false, false);
        hx::threading::Lock lock(manager.GetDomainLock());
        CheckKeyFrame(manager);
    }
    if (manager.StopRecording() != hx::NoError) abort();
    if (movie->Stop() != hx::NoError) abort();
    return 0;
}
