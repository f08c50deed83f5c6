// The logging options read when logging is set up. None are read yet: the
// container keeps its start-up setting (to-debug only, level LogError), so
// nothing reaches a file or the console.

#include "FullLog.h"
#include "LogContainer.h"

namespace hx {

void FullLog::applyLogOptions(LogContainer&) {}

}  // namespace hx
