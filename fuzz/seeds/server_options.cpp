// Seeds for server_options: option texts as our own writers make them, and
// the forms a server's text takes around them.
#include <string>

#include "layers/AuthenticationFraming.h"
#include "../FuzzSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string texts[] = {
        sl::auth::OptionText({{"colour", "blue"}, {"SessionId", "12345678"}, {"netLayerIV", "0011223344556677"}}),
        sl::auth::OptionText({{"serverName", "s"}, {"keep", "a\\\"b"}, {"pwdDevKey", "00112233445566778899AABBCCDDEEFF"}}),
        "--serverName s --a b\\ --c \" --netLayerCryptoKey 00112233445566778899AABBCCDDEEFF --z \"",
        "w1 w2 --x y -ab c --d \"\" --e \"1,2;3\" # comment --pwdSalt 00",
        " --a \"open quote\\",
    };
    int n = 0;
    for (const std::string& text : texts) fuzz::WriteSeed(argv[1], "seed" + std::to_string(n++), text);
    return 0;
}
