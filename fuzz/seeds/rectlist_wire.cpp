// Seeds for rectlist_wire: lists written by Rectlist::Serialize.
#include <string>

#include "../FuzzSupport.h"
#include "graphic/Rect.h"

// Writes four lists to files seed0 to seed3 in the folder named by argv[1], or returns 2 without
// one. The first list stays empty, so the empty wire form is a seed too.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    hx::Rectlist lists[4];
    lists[1].push_back(hx::Rect(0, 0, 10, 10));
    // Thirty rectangles run down a diagonal, each starting at the corner where the one before
    // ended; the last is (464, 232, 480, 240).
    for (int i = 0; i < 30; ++i) lists[2].push_back(hx::Rect(i * 16, i * 8, i * 16 + 16, i * 8 + 8));
    lists[3].push_back(hx::Rect(-30000, -5, 30000, 32000));
    lists[3].push_back(hx::Rect(1, 2, 3, 4));
    int n = 0;
    for (const hx::Rectlist& l : lists) {
        hx::mem::MemoryAtomList wire;
        l.Serialize(wire);
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), fuzz::Bytes(wire));
    }
    return 0;
}
