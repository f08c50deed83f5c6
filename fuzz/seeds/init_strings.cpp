// Seeds for init_strings: each text of the byte table, once from the
// server and once from a participant, with the whole block readable.
#include <string>

#include "../FuzzSupport.h"
#include "../InitStringFuzz.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int n = 0;
    for (const std::string& text : fuzz::InitStringSeeds())
        for (char sender : {'\x00', '\x01'}) fuzz::WriteSeed(argv[1], "init" + std::to_string(n++), sender + text);
    return 0;
}
