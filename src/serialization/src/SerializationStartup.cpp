// Start-up and release of the serialization library.

#include "SerializationStartup.h"

#include <atomic>
#include <mutex>

#include "connection_settings/ConnectionSettingsManager.h"
#include "local_channel/LocalConnection.h"
#include "serial/Serial.h"
#include "remote_objects/SerializationContext.h"

namespace sl {

namespace {

std::atomic<bool> gInitialized{false};
// Starts and releases run one after another.
std::mutex gStartupMutex;

}  // namespace

DefaultWorkerThread::DefaultWorkerThread() {}

DefaultWorkerThread::~DefaultWorkerThread() { FinishThread(500); }

hx::ErrorID InitializeSerialization() {
    std::lock_guard<std::mutex> guard(gStartupMutex);
    if (gInitialized.load(std::memory_order_acquire)) return hx::NoError;

    // The worker of an earlier start still runs and stays the instance; a
    // second one would run unregistered with nobody to finish it.
    if (!DefaultWorkerThread::GetSingletonPtr()) {
        DefaultWorkerThread* worker = new DefaultWorkerThread;
        // The library's own reference, never given back: no borrowed pointer
        // that is released can delete the worker under its thread.
        worker->IncRef();
        worker->Start();
    }
    Serial::InitPriorityMatrix();
    SerializationContext::Init();
    ConnectionSettingsManager::GetDynamicSingletonPtr();
    gInitialized.store(true, std::memory_order_release);
    return hx::NoError;
}

hx::ErrorID ReleaseSerialization() {
    std::lock_guard<std::mutex> guard(gStartupMutex);
    if (!gInitialized.load(std::memory_order_acquire)) return hx::NoError;

    ConnectionSettingsManager::DestroySingleton();
    LocalConnection::Exit();
    SerializationContext::Exit();
    gInitialized.store(false, std::memory_order_release);
    return hx::NoError;
}

bool IsSerializationInitialized() { return gInitialized.load(std::memory_order_acquire); }

}  // namespace sl
