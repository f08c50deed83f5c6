// Seeds for relay_reply: gateway replies of the kinds the relay meets.
#include <fstream>
#include <string>

#include "network/RelayTunnelLayer.h"

// Writes each reply to its own numbered file in the folder from argv[1]. The last text is a tunnel
// request and not an answer, so the input also covers a peer that sends the request form back.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string replies[] = {"OK\r\n\r\n", "ok\n\n\n\n", "OKAY\r\n\r\nHELLO", "OK\r\nX\r\n\r\n",
                                   "ERROR\r\n\r\n", std::string(300, 'x') + "\r\n\r\n",
                                   sl::RelayTunnelLayer::TunnelRequest("srv", 16501)};
    int n = 0;
    // Binary mode keeps the CR and LF bytes exactly as listed.
    for (const std::string& r : replies)
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(n++), std::ios::binary) << r;
    return 0;
}
