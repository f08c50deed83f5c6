// Bitmap-content and metafile-content calls from a peer (full states,
// SetRegion, UpdatePalette, LockOutput, AddEmf, EraseEmf, SetEmfProperties,
// PushBackEmfRecord, RemoveEmfRecord, mixed with the manager and node calls
// that bring the contents in) into a recording-only store whose manager
// records into a movie: input records of one flag byte (bit 0: snapshot), a
// 16-bit little-endian length and that many packet bytes. A frame is closed
// after every packet, every fourth one a key frame; then the recording and
// the movie stop and the file is complete.
#include <cstdint>

#include "RecordedManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RecordedManager recorded;
    int packets = 0;
    serial_test::ForEachPacketRecord(data, size, [&](serial_test::PacketPtr& packet) {
        recorded.manager.WriteEvent(packet);
        recorded.Frame(++packets % 4 == 0);
    });
    recorded.Frame(true);
    return 0;
}
