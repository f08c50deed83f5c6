#include "FullLog.h"

#include <unistd.h>

#include <cerrno>

#include "threading/ThreadId.h"

namespace hx {

FullLog::FullLog(int level) : mLevel(level), mSavedErrno(errno) {}

FullLog::~FullLog() {
    flush();
    errno = mSavedErrno;
}

FullLog& FullLog::prefix(const char* file, int line) {
    WriteLogLinePrefix(mText, file, line);
    return *this;
}

void FullLog::flush() {
    // Entries are collected and dropped until the log container exists.
    mText.str(std::string());
    mText.clear();
}

std::ostream& WriteLogLinePrefix(std::ostream& os, const char* file, int line) {
    os << file << ": " << std::dec << line << ": P-T: $" << std::hex << static_cast<unsigned long>(getpid()) << "-$"
       << static_cast<unsigned long>(threading::CurrentThreadId()) << " : " << std::dec;
    return os;
}

}  // namespace hx
