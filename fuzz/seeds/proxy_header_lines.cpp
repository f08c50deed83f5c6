// Seeds for proxy_header_lines: answer headers of the proxies the tests
// meet (squid, tinyproxy), as libcurl hands them over, and URLs.
#include <string>

#include "../FuzzSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* const seeds[] = {
        "HTTP/1.0 407 Proxy Authentication Required\r\nServer: squid/5.7\r\n"
        "Proxy-Authenticate: Basic realm=\"tunnel\"\r\nProxy-Authenticate: Digest realm=\"tunnel\", nonce=\"x\"\r\n"
        "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\nVia: 1.1 host (squid/5.7)\r\n\r\n",
        "HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n",
        "HTTP/1.0 200 OK\r\nVia: 1.0 tinyproxy (tinyproxy/1.11.1)\r\nContent-Length: 2\r\n\r\n",
        "Proxy-Authenticate: Kerberos\r\nProxy-Authenticate:\r\nProxy-Authenticate: X\r\n",
        "http://gateway.invalid/detect.cgi",
        "https://user:pw@proxy.invalid:3128/",
        "gateway.invalid",
    };
    int n = 0;
    for (const char* seed : seeds) fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), seed);
    return 0;
}
