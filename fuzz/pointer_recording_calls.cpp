// Pointer calls from a peer into a recording pointer recorder: the input is
// a series of packet records (one flag byte, bit 0: snapshot; a 16-bit
// little-endian length; that many packet bytes), each fed to a
// ShowOwnMouseSwf that records into a started movie, with a frame closed
// after every packet (every fourth a key frame). The recorder must keep
// its state and the movie must stop cleanly.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/serialization/serial/SerialTestDomain.h"
#include "remote_control/ShowOwnMouseSwf.h"
#include "swf/SWF_Movie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/hx_fuzz_pointer_" + std::to_string(::getpid()) + ".swf";
    }();
    hx::smart_ptr::Ptr<service_layer::SWF_Movie> movie(
        new service_layer::SWF_Movie(1, 4, 1, 1024000, hx::io::Path(path, true).GetParent()));
    movie->SetClockRegistration(false);
    if (movie->Start(hx::io::Path(path, true), hx::Point(640, 480)) != hx::NoError) std::abort();
    hx::smart_ptr::Ptr<service_layer::ShowOwnMouseSwf> recorder(new service_layer::ShowOwnMouseSwf("sw0"));
    if (recorder->StartRecording(movie) != hx::NoError) std::abort();
    {
        serial_test::PacketPtr start(new sl::SerialScatterGather);
        start->mSnapshot = true;
        recorder->WriteEvent(start);
    }
    int n = 0;
    auto frame = [&] {
        hx::threading::Lock guard(movie->GetLock());
        if (++n % 4 == 0) movie->mDesktopSelectionFrame = movie->mFrameCount;
        movie->NextFrame(false, false);
    };
    frame();
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        recorder->WriteEvent(packet);
        if (!recorder->mReceiveNumbering.empty() || recorder->mInvokeOnReceive || recorder->mCallArgumentsPending)
            std::abort();
        frame();
    });
    if (recorder->GetState() != service_layer::ShowOwnMouseSwf::RECORDING) std::abort();
    if (recorder->StopRecording() != hx::NoError) std::abort();
    if (movie->Stop() != hx::NoError) std::abort();
    return 0;
}
