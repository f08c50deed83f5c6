// Seeds for serial_domain: the packets a domain sends to a new sink (its
// snapshot with a dynamic object) and a few calls, as input records.
#include <fstream>
#include <string>

#include "../../tests/serialization/serial/SerialTestDomain.h"
#include "../PacketSeeds.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    serial_test::TestDomain sender;
    sender.mData.mValue = 0x01020304;
    sender.mDynamic = hx::smart_ptr::Ptr<serial_test::Dynamic>(new serial_test::Dynamic(&sender));
    sender.mDynamic->mSecond.mValue = 77;
    serial_test::RecordingSink sink;
    sender.ConnectSink(sender.GetChannelId(), sink);
    sender.mCall.Call(-1, 5, "text");
    sender.mFlagCall.Call(-1, true);
    sender.mShortCall.Call(-1, 300);
    sender.Send(sender.mDynamic->mFirst);
    fuzz::WritePacketSeeds(folder, sink.Packets());
    sender.DisconnectAll(sender.GetChannelId());
    return 0;
}
