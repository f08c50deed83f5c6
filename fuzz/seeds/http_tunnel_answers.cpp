// Seeds for http_tunnel_answers: the answers the tunnel meets (the gateway
// stand-in's connect answers and a proxy's error page) and transfer
// answers holding the bodies our own writers make, each behind a few
// waiting Reads.
#include <string>

#include "../FuzzSupport.h"
#include "network/HTTPTunnelLayer.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string answers[] = {
        "OK 4711",
        "OK 0x10",
        "OK 010",
        "OK x",
        "OK",
        "OK 4294967296",
        "<html><body>404 Not Found</body></html>",
        sl::HTTPTunnelLayer::ConnectBody("srv:16501"),
        sl::HTTPTunnelLayer::TransferHead(4711) + "abcdefgh",
        std::string(300, 'z'),
    };
    int n = 0;
    for (const std::string& answer : answers) {
        // Pieces of 3, a 200, two Reads of 2 and 5 bytes; then pieces of 1
        // and a 404 with one Read.
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), std::string("\x02\x02\x02\x05", 4) + answer);
        fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), std::string("\x80\x01\x01", 3) + answer);
    }
    return 0;
}
