// Seeds for negotiation_packet: packets of our own writer for the fuzzed
// layer's lists, and variants with more records or other versions.
#include <fstream>
#include <string>

#include "layers/NegotiationLayer.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const sl::ClassVersion layers[] = {
        sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "NegotiationLayer", "$Revision: 1.23 $", "Revision: 1.1.2.12 $"),
        sl::ClassVersion(sl::ClassVersion::TYPE_LAYER, "TcpIpDirectLayer_w_Select", "$Revision: 1.83 $",
                         "$Revision: 1.62 ")};
    const sl::ClassVersion serial(sl::ClassVersion::TYPE_SERIAL_CLASS, "Serial", "$R: 1.2 $", "$R: 1.0 $");
    // The type is a number cast to the enumeration, and the record goes into the separate flagged
    // list below.
    const sl::ClassVersion flagged(static_cast<sl::ClassVersion::Type>(0x18), "Flagged", "$R: 3 $", "$R: 1 $");
    int n = 0;
    // Each call writes the next numbered file. The copy is skipped for an empty packet, which has
    // no bytes to fetch.
    auto write = [&](const sl::negotiation::SendLists& lists) {
        hx::mem::MemoryAtomList bytes;
        sl::negotiation::WritePacket(lists, bytes);
        std::string out(bytes.size(), '\0');
        if (!out.empty()) bytes.copy(&out[0]);
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << out;
    };
    // The same lists are changed between writes, so each seed builds on the one before: two layers
    // and a class, then a flagged record as well, then only the first layer with the class and
    // flagged record kept. The last seed uses fresh, empty lists.
    sl::negotiation::SendLists lists;
    lists.mLayers.assign(layers, layers + 2);
    lists.mClasses.push_back(serial);
    write(lists);
    lists.mFlagged.push_back(flagged);
    write(lists);
    lists.mLayers.resize(1);
    write(lists);
    sl::negotiation::SendLists empty;
    write(empty);
    return 0;
}
