// Object names and the name generator shared by all RPC servers.

#include "ObjectNameGenerator.h"

#include <charconv>

#include "RPCServer.h"
#include "threading/ThreadInfo.h"

namespace sl {

ObjectNameGenerator::~ObjectNameGenerator() { delete mCounters; }

std::string ObjectNameGenerator::GetNewName(const char* prefix) {
    std::uint64_t processId;
    std::uint32_t counter;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mHaveProcessId) {
            mProcessId = hx::threading::GetCurrentProcessID();
            mHaveProcessId = true;
        }
        if (!mCounters) mCounters = new std::map<std::string, std::uint32_t>;
        // A new prefix starts with a zero entry, so the post-increment hands out 0 and stores 1.
        // Under the lock, two threads cannot draw the same count.
        counter = (*mCounters)[prefix ? prefix : ""]++;
        processId = mProcessId;
    }
    // The numbers in lower-case hexadecimal, joined by "_", after the prefix.
    char tail[48];
    // A 64-bit id takes at most 16 digits, the separator 1 and the 32-bit counter 8, so 25 of the
    // 48 characters suffice and the conversions need no error check. No terminator is written,
    // hence the explicit length below.
    char* end = std::to_chars(tail, tail + sizeof tail, static_cast<unsigned long>(processId), 16).ptr;
    *end++ = '_';
    end = std::to_chars(end, tail + sizeof tail, static_cast<unsigned long>(counter), 16).ptr;
    std::string name(prefix ? prefix : "");
    name.append(tail, static_cast<std::size_t>(end - tail));
    return name;
}

ObjectNameGenerator RPC_Server::mNameGenerator;

std::string RPC_Server::GetNewObjName(const char* prefix) { return mNameGenerator.GetNewName(prefix); }

}  // namespace sl
