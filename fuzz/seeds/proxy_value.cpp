// Seeds for proxy_value: proxy values and no_proxy lists of the kinds the
// environment holds, joined by a zero byte.
#include <string>

#include "../FuzzSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* const values[] = {"http://127.0.0.1:3128/", "127.0.0.1:8080", "http://proxy.invalid:3128",
                                  "http://proxy.invalid", "http://u%3Ax:p%40ss@h:3128", "socks5://h:1080",
                                  "https://h:8443", "h:", "HTTP://H:1/path?q#f"};
    const char* const lists[] = {"*", ".example.invalid,gw.example.invalid", "example.invalid, 127.0.0.1",
                                 "a,,b, .c.,127.0.0.1"};
    int n = 0;
    for (const char* value : values)
        for (const char* list : lists)
            fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), std::string(value) + '\0' + list);
    return 0;
}
