// Seeds for packet_takes: packets written by the append operators, each with
// the take script that reads them back.
#include <fstream>
#include <string>
#include <vector>

#include "stack/SerialScatterGather.h"

namespace {
// The file holds one byte for the script's length, the script, then the packet's bytes. The length
// must fit in that byte, so a script may have at most 255 codes.
void Write(const std::string& folder, int n, const std::string& script, const sl::SerialScatterGather& packet) {
    std::string bytes(1, static_cast<char>(script.size()));
    bytes += script;
    std::string body(packet.size(), '\0');
    if (!body.empty()) packet.copy(&body[0]);
    std::ofstream(folder + "/seed" + std::to_string(n), std::ios::binary) << bytes + body;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    {
        sl::SerialScatterGather p;
        p << 7ull << std::string("abc") << zelto::Handle(1, 2);
        // The script's length is given because its first code is a zero byte, which would
        // otherwise end the string.
        Write(folder, 0, std::string("\0\1\3", 3), p);
    }
    {
        sl::SerialScatterGather p;
        hx::mem::MemoryAtomList list;
        list.push_back("payload", 7);
        // The pair appends exactly 13 bytes, without the literal's terminator, right after an
        // empty string.
        p << list << std::string() << std::make_pair(static_cast<const void*>("thirteen byte"), 13u);
        Write(folder, 1, std::string("\2\1\4\5", 4), p);
    }
    {
        sl::SerialScatterGather p;
        p << std::string(300, 'x') << 0xFFFFFFFFFFFFFFFFull;
        // Three codes for two appended values, so the script asks for one take more than was
        // written.
        Write(folder, 2, std::string("\1\0\0", 3), p);
    }
    return 0;
}
