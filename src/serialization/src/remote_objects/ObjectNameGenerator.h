#pragma once
// Process-unique object names: the prefix, the process id in lower-case
// hexadecimal, "_" and a per-prefix counter in hexadecimal (s1a2b_0, s1a2b_1,
// ..., s1a2b_10 for prefix "s" in process 0x1a2b). Any thread may ask.

#include <atomic>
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
    // The process id, read once.
    std::uint64_t processId();

    std::mutex mLock;
    std::map<std::string, std::uint32_t>* mCounters = nullptr;  // guarded by mLock; every prefix but "s"
    // The counter of prefix "s", which every default-built addressable
    // object asks for: counted without the lock.
    std::atomic<std::uint32_t> mObjectCounter{0};
    std::atomic<std::uint64_t> mProcessId{0};
    std::atomic<bool> mHaveProcessId{false};
};

}  // namespace sl
