// Seeds for serial_domain: the packets a domain sends to a new sink (its
// snapshot with a dynamic object) and a few calls, as input records.
#include <fstream>
#include <string>

#include "../../tests/serialization/SerialTestDomain.h"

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
    std::string all;
    int n = 0;
    for (const auto& packet : sink.Packets()) {
        const std::string record = serial_test::PacketRecord(*packet);
        std::ofstream(folder + "/seed" + std::to_string(n++), std::ios::binary) << record;
        all += record;
    }
    std::ofstream(folder + "/seed_all", std::ios::binary) << all;
    sender.DisconnectAll(sender.GetChannelId());
    return 0;
}
