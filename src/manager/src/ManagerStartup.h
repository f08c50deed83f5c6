#pragma once
// The counted start-up and release of the base library. The first start
// brings up, in this order, the byte-buffer pools, the path statics, the
// timer thread, the worker pool, the message loop, logging (from the command
// line's logging options) and a start-up timing point; only the release
// that ends the last start tears them down again, and the message loop
// lives until the process ends.
//
//     int main(int argc, char** argv) {
//         hx::InitializeManager(false, argc, argv);  // the main thread's SleepEx runs the loop
//         ...
//         hx::ReleaseManager();
//     }

#include "ErrorID.h"
#include "smart_ptr.h"
#include "threading/Events.h"

namespace hx {

// Starts the library, or only counts the start when it runs already. With
// ownThread the message loop runs on a worker-pool thread and the call
// returns once it runs; otherwise the calling thread becomes the loop's
// thread. Always NoError.
ErrorID InitializeManager(bool ownThread, int argc, char** argv);
// Counts one release: the one that ends the last start tears the library
// down and returns NoError; the others, and a release without a start,
// return hx_CouldNotInitializeLib.
ErrorID ReleaseManager();
// The worker-pool job of a start with ownThread: makes the message loop the
// calling thread's, counts startEvent down, and runs the loop until it is
// stopped; returns its exit code.
int AutoStartMessageLoop(smart_ptr::Ptr<threading::CountableEvent> startEvent);

}  // namespace hx
