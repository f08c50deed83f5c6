#pragma once
// The byte table of init strings that the init_strings target starts from:
// URL pushes, remote commands with and without the answer's arguments,
// short texts that begin like a remote command, connect strings, and texts
// with bytes after a zero byte.

#include <string>
#include <vector>

namespace fuzz {

inline std::vector<std::string> InitStringSeeds() {
    const std::string remote("\x01RemoteComRequest\x11\x01", 19);
    return {
        "UrlPush:http://a",
        "UrlPush:",
        remote + "remoteanswer\x01" "a\x01" "b\x01" "c",
        remote + "remoteanswer\x01" "a\x01" "b",
        remote + "other\x01" "x",
        remote,
        std::string("\x01RemoteCom", 10),
        "--SessionId \"12345678\"",
        std::string("--SessionId \"1\"") + '\0' + "--serverName \"x\"",
        std::string("UrlPush:x") + '\0' + "UrlPush:y",
    };
}

}  // namespace fuzz
