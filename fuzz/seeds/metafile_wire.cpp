// Seeds for metafile_wire: metafiles written by Emf::Serialize.
#include <string>

#include "../FuzzSupport.h"
#include "graphic/Emf.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string contents[] = {"", "EMF!", std::string(100, '\x01')};
    int n = 0;
    for (const std::string& c : contents) {
        // Emf loads from a path, so the contents go through a file first.
        const std::string path = fuzz::WriteInput(reinterpret_cast<const std::uint8_t*>(c.data()), c.size(), ".emf");
        hx::Emf emf;
        emf.Load(path);
        hx::mem::MemoryAtomList wire;
        emf.Serialize(wire);
        // Four extra bytes follow a metafile that wrote something, so its end is not the end of
        // the input. An empty wire gets zero bytes and stays empty.
        wire.push_back(wire.size() > 0 ? "tail" : "", wire.size() > 0 ? 4u : 0u);
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), fuzz::Bytes(wire));
    }
    return 0;
}
