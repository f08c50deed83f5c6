// Object names and the name generator shared by all RPC servers.

#include "ObjectNameGenerator.h"

#include <cstdio>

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
        counter = (*mCounters)[prefix ? prefix : ""]++;
        processId = mProcessId;
    }
    // The numbers are formatted on their own, so the prefix needs no room in
    // a fixed buffer.
    char tail[48];
    std::snprintf(tail, sizeof tail, "%lx_%lx", static_cast<unsigned long>(processId),
                  static_cast<unsigned long>(counter));
    std::string name(prefix ? prefix : "");
    name += tail;
    return name;
}

ObjectNameGenerator RPC_Server::mNameGenerator;

std::string RPC_Server::GetNewObjName(const char* prefix) { return mNameGenerator.GetNewName(prefix); }

}  // namespace sl
