// Seeds for emf_load: metafile bytes as the metafile tiles carry them, and
// the wire form Emf::Serialize writes (a file may hold either).
#include <string>

#include "../FuzzSupport.h"
#include "graphic/Emf.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string contents[] = {"", "EMF!", std::string(100, '\x01')};
    int n = 0;
    for (const std::string& c : contents) {
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), c);
        hx::Emf emf;
        hx::mem::MemoryAtomList wire;
        wire.push_back(std::string(4, '\0').data(), 4);
        emf.Deserialize(wire);
        emf.Serialize(wire);
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), fuzz::Bytes(wire) + c);
    }
    return 0;
}
