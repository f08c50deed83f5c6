// A gateway's tunnel reply as the relay reads it: in pieces of at most what
// the scanner wants. The scanner must never want more than the reply's rest
// can be, must stop within its cap, and must agree with a plain search for
// the first run of four CR/LF bytes.
#include <cstdint>
#include <cstdlib>

#include "network/RelayTunnelLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    typedef sl::RelayReplyScanner S;
    // The reference: where the reply ends and how it is judged.
    std::size_t end = 0;
    int run = 0;
    S::Verdict expected = S::MORE;
    for (std::size_t i = 0; i < size && expected == S::MORE; ++i) {
        run = (data[i] == '\r' || data[i] == '\n') ? run + 1 : 0;
        end = i + 1;
        if (run == 4)
            expected = end >= 2 && (data[0] | 0x20) == 'o' && (data[1] | 0x20) == 'k' ? S::OPEN : S::REFUSED;
        else if (end >= S::kMaxReply)
            expected = S::REFUSED;
    }
    S scanner;
    std::size_t at = 0;
    S::Verdict verdict = S::MORE;
    while (verdict == S::MORE && at < size) {
        const std::size_t want = scanner.Wanted();
        if (want == 0 || want > 4) abort();
        const std::size_t n = want < size - at ? want : size - at;
        std::size_t used = 0;
        verdict = scanner.Feed(data + at, n, &used);
        if (used != n) abort();
        at += n;
    }
    if (verdict != expected) abort();
    if (verdict != S::MORE && (at != end || scanner.Wanted() != 0)) abort();
    if (scanner.Size() > S::kMaxReply) abort();
    return 0;
}
