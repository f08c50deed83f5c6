// Seeds for connect_string: the connect strings the session server sends
// (every option, repeated and unknown ones) and the listen texts the
// transport hands up when a session is created, and the property strings
// of the transport stack. The first byte picks where the target puts its
// secret option.
#include <string>

#include "../FuzzSupport.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string folder = argv[1];
    const char* const seeds[] = {
        "--SessionId \"12345678\"",
        "--serverName \"relay.invalid\" --SessionId \"12345678\"",
        "--SessionId \"111\" --SessionId \"222\"",
        "--currentVersion 3 14 15 9265 --serverDate 24 12 2026 18 30",
        "--updateUrl \"https://update.invalid/x?a=1\"",
        "--endSplashScreen 1 \"http://a.invalid/end\" 5000 2 640 480 "
        "--endSplashScreen 2 \"http://c.invalid/end\" \"-1\" 3 320 200",
        "--endSplashScreen 3 \"http://x.invalid\" 1 1 1 1 --unknownOption 5",
        "-I \"/etc/passwd\" --echo \"hi\" -H",
        "--SessionId \"127.0.0.1:4000\"",
        // Property strings of the transport stack.
        "--certificateFile \"/etc/ssl/ca.pem\" --serverName \"relay.invalid\"",
        "--netLayerCryptoKey \"00112233\" --netLayerIV \"4455\" --pwdDevKey \"k\" --pwdSalt \"s\" "
        "--SessionId \"42\"",
        "--certificateFile \"\" --SessionId \"a b\"",
        // Values the writer must quote or leave bare, surplus parameters and
        // an unterminated quote.
        "--SessionId \"C:\\path\\f\" --updateUrl http_a --updateUrl \"tab\tx\"",
        "--serverName \"say \\\"hi\\\"\" --updateUrl C:\\dir\\",
        "--serverName a \"b --pwdSalt S\"",
        "--serverName eXZc_ \"x --pwdSalt S",
    };
    int n = 0;
    for (const char* seed : seeds) {
        for (char at : {'\0', '\x20', '\xff'})
            fuzz::WriteSeed(folder, "connect" + std::to_string(n++), std::string(1, at) + seed);
    }
    return 0;
}
