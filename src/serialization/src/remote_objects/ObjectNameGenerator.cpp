// Object names and the name generator shared by all RPC servers.

#include "remote_objects/ObjectNameGenerator.h"

#include <charconv>

#include "remote_objects/RPCServer.h"
#include "threading/ThreadInfo.h"

namespace sl {

// The map exists only once a prefix other than "s" has been asked for; until then the pointer is
// null and delete does nothing.
ObjectNameGenerator::~ObjectNameGenerator() { delete mCounters; }

std::uint64_t ObjectNameGenerator::processId() {
    if (!mHaveProcessId.load(std::memory_order_acquire)) {
        // Threads racing here all store the same value.
        mProcessId.store(hx::threading::GetCurrentProcessID(), std::memory_order_relaxed);
        // Stored with release after the id, so a thread that loads true with acquire also sees the
        // id. With the flag set first, another thread could return 0.
        mHaveProcessId.store(true, std::memory_order_release);
    }
    return mProcessId.load(std::memory_order_relaxed);
}

std::string ObjectNameGenerator::GetNewName(const char* prefix) {
    if (!prefix) prefix = "";
    const bool objectPrefix = prefix[0] == 's' && prefix[1] == '\0';
    std::uint32_t counter;
    if (objectPrefix) {
        counter = mObjectCounter.fetch_add(1, std::memory_order_relaxed);
    } else {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mCounters) mCounters = new std::map<std::string, std::uint32_t>;
        // A new prefix starts at 0, and the post-increment yields the old value, so calls for one
        // prefix give 0, 1, 2 and so on.
        counter = (*mCounters)[prefix]++;
    }
    const std::uint64_t process = processId();
    // The numbers in lower-case hexadecimal, joined by "_", after the prefix.
    char tail[48];
    // The buffer holds the longest tail, 16 digits for a 64-bit id, the underscore and 8 digits
    // for the counter, 25 characters, so the conversions cannot run out of room.
    char* end = std::to_chars(tail, tail + sizeof tail, static_cast<unsigned long>(process), 16).ptr;
    *end++ = '_';
    end = std::to_chars(end, tail + sizeof tail, static_cast<unsigned long>(counter), 16).ptr;
    std::string name(prefix);
    name.append(tail, static_cast<std::size_t>(end - tail));
    return name;
}

ObjectNameGenerator RPC_Server::mNameGenerator;

std::string RPC_Server::GetNewObjName(const char* prefix) { return mNameGenerator.GetNewName(prefix); }

}  // namespace sl
