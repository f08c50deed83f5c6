#pragma once
// A recording-only window manager recording into a started movie whose
// frames the fuzz target closes itself: the receiving side of the
// recording fuzz targets.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../tests/serialization/serial/SerialTestDomain.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowTypeStores.h"
#include "swf/SWF_Movie.h"

namespace fuzz {

class RecordedManager {
public:
    typedef service_layer::WindowTypeStore4Client_w_Recording::Manager Manager;

    RecordedManager()
        : pointer(service_layer::WindowManager::CreateClient_w_Recording(settings, 0xFFFFFFFF)),
          manager(dynamic_cast<Manager&>(*pointer)),
          movie(new service_layer::SWF_Movie(1, 4, 1, 1024000, hx::io::Path(Folder(), false))) {
        movie->SetClockRegistration(false);
        const std::string path = Folder() + "hx_fuzz_recording_" + std::to_string(::getpid()) + ".swf";
        if (movie->Start(hx::io::Path(path, true), hx::Point(640, 480)) != hx::NoError) std::abort();
        if (manager.StartRecording(movie, "sw0") != hx::NoError) std::abort();
        Frame(false);
    }
    // Stops the recording and the movie; both must succeed.
    ~RecordedManager() {
        if (manager.StopRecording() != hx::NoError) std::abort();
        if (movie->Stop() != hx::NoError) std::abort();
    }

    // Closes one frame (a key frame when asked) under the movie's lock.
    void Frame(bool key) {
        hx::threading::Lock guard(movie->GetLock());
        if (key) movie->mDesktopSelectionFrame = movie->mFrameCount;
        movie->NextFrame(false, false);
    }

    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::ManagerPtr pointer;
    Manager& manager;
    hx::smart_ptr::Ptr<service_layer::SWF_Movie> movie;

private:
    static const std::string& Folder() {
        static const std::string folder = [] {
            const char* tmp = std::getenv("TMPDIR");
            return std::string(tmp ? tmp : "/tmp") + "/";
        }();
        return folder;
    }
};

}  // namespace fuzz
