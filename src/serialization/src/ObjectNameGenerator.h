#pragma once
// Process-unique object names: the prefix, the process id in lower-case
// hexadecimal, "_" and a per-prefix counter in hexadecimal (s1a2b_0, s1a2b_1,
// ..., s1a2b_10 for prefix "s" in process 0x1a2b). Any thread may ask.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace sl {

class ObjectNameGenerator {
public:
    // Constant-initialised, so a name can be asked for during the static
    // initialisation of any unit; the counters are made on first use.
    constexpr ObjectNameGenerator() noexcept {}
    ~ObjectNameGenerator();
    ObjectNameGenerator(const ObjectNameGenerator&) = delete;
    ObjectNameGenerator& operator=(const ObjectNameGenerator&) = delete;

    // The next name for prefix (a null prefix counts as ""); the first name
    // of each prefix ends in "_0". Prefixes of any length work.
    std::string GetNewName(const char* prefix);

private:
    std::mutex mLock;
    std::map<std::string, std::uint32_t>* mCounters = nullptr;  // guarded by mLock
    std::uint64_t mProcessId = 0;                               // read once, under mLock
    bool mHaveProcessId = false;
};

}  // namespace sl
