#pragma once
// The start-up and release of the serialization library's process-wide
// services. The base library is started before it and released after it:
//
//     hx::InitializeManager(false, argc, argv);
//     sl::InitializeSerialization();
//     ...
//     sl::ReleaseSerialization();
//     hx::ReleaseManager();
//
// The start makes and starts the default worker thread (once per process),
// builds the priority matrix, starts the per-thread serialization contexts
// and makes sure the connection-settings manager exists. The release
// destroys that manager, empties the registry of local connections and
// drops every serialization context. The worker thread keeps running and
// stays registered: a later start uses it again.

#include "ErrorID.h"
#include "ISingleton.h"
#include "threading/ThreadObj.h"

namespace sl {

// Starts the library; while it is started, does nothing. Always NoError.
hx::ErrorID InitializeSerialization();
// Stops what can be stopped; while it is not started, does nothing. Always NoError.
hx::ErrorID ReleaseSerialization();
// True between a start and the next release.
bool IsSerializationInitialized();

// The process-wide worker thread on which addressable objects run by
// default. Made only by InitializeSerialization, which registers it as the
// singleton instance and holds a reference to it for the rest of the process.
class DefaultWorkerThread : public hx::ISingleton<DefaultWorkerThread>, public hx::threading::ThreadObj {
public:
    DefaultWorkerThread();
    // Finishes the thread and waits until it has ended; call it from another
    // thread, once what the worker runs can end.
    ~DefaultWorkerThread() override;

    // The worker is made and started by the start-up only; read the
    // instance with GetSingletonPtr (null before the first start).
    static DefaultWorkerThread* GetDynamicSingletonPtr() = delete;
};

}  // namespace sl
