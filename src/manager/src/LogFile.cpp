// The log container's file destination. Logs are not written to files yet:
// the destination stays off, so pieces are never queued for a file.

#include "LogContainer.h"

namespace hx {

void LogContainer::applyFileDestination(bool toFile) {
    if (!toFile) closeLogFile();
    mToFile.store(false, std::memory_order_release);
}

bool LogContainer::isFileOpen() const { return false; }

void LogContainer::writeToFile(const std::string&, bool) {}

void LogContainer::closeLogFile() {}

}  // namespace hx
