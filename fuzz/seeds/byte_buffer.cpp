// Seeds for byte_buffer: string forms and counted values written by the byte buffer.
#include <string>

#include "../FuzzSupport.h"
#include "mem/MemoryAtomList.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string texts[] = {"", "a", "hello world", std::string(300, 'x')};
    int n = 0;
    for (const std::string& text : texts) {
        hx::mem::MemoryAtomList list;
        list << text << text;
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), fuzz::Bytes(list));
    }
    return 0;
}
