/*
 * Creates and deletes facades and keeps the libraries beneath them running while at least one is
 * counted. Creation starts whatever is not yet running, counts the instance and then builds the
 * facade; destruction uninitialises the facade, deletes it here or on a pool thread, and then
 * lowers the count. The count, the start flags and the list of retired threads change under
 * mFactoryLock. A thread whose own facade was deleted cannot join itself, so it waits in that list
 * for a later call from another thread or for the destructor.
 */
#include "zelto/ZeltoFactory.h"

#include <unistd.h>

#include <climits>
#include <string>

#include "ManagerStartup.h"
#include "ManagerState.h"
#include "SerializationStartup.h"
#include "ServiceLayerStartup.h"
#include "command_line/CommandLineInterface.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"

namespace zelto {

namespace {

typedef StandardInterface<ZeltoReducedSizeForGuestNoVoip> Facade;

}  // namespace

// The folder of the running program, from the kernel's link: without a
// command line the base library would take the working directory, where an
// options file could name another trust file or server list.
std::string ProgramFolder() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. A
    // program at /opt/app/client gives /opt/app/.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string();
    const std::string program(path, static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

ZeltoFactoryInterface* spZeltoFactory = nullptr;

int DestroyZeltoInstance(FlatInterfaceFacade* facade) {
    return spZeltoFactory ? spZeltoFactory->DestroyZelto(facade) : hx::zelto_InvalidInstanceHandle;
}

ZeltoFactory<Facade>::ZeltoFactory()
    : mInitialised(false),
      mStartedBaseLibrary(false),
      mStartedSerialization(false),
      mStartedServiceLayer(false),
      mInstanceCount(0) {}

ZeltoFactory<Facade>::~ZeltoFactory() {
    disconnect_all();
    JoinRetiredThreads();
}

// Moves the joinable threads out of the list under the lock and waits for them after releasing it.
// A retired thread may still be on its way out of DestroyZelto, where it takes mFactoryLock again;
// waiting with the lock held would block both.
void ZeltoFactory<Facade>::JoinRetiredThreads() {
    std::vector<hx::smart_ptr::Ptr<hx::threading::ThreadObj>> retired;
    {
        hx::threading::Lock guard(mFactoryLock);
        for (auto it = mRetiredThreads.begin(); it != mRetiredThreads.end();) {
            if ((*it)->IsCurrentThread()) {
                ++it;
                continue;
            }
            retired.push_back(*it);
            it = mRetiredThreads.erase(it);
        }
    }
    for (auto& thread : retired) thread->FinishThread(-1);
}

FlatInterfaceFacade* ZeltoFactory<Facade>::CreateZelto(sl::RPC_Server* server, void* desktopSwitching) {
    JoinRetiredThreads();
    {
        hx::threading::Lock guard(mFactoryLock);
        if (!mInitialised) {
            if (!hx::IsManagerInitialized()) {
                const std::string folder = ProgramFolder();
                if (!folder.empty()) {
                    const std::string option = "-I \"" + folder + "ZeltoOptions.txt\"";
                    hx::commandLineInterface::GlobalInstance(option.c_str(), 0, nullptr);
                }
                hx::InitializeManager(true, 0, nullptr);
                mStartedBaseLibrary = true;
            }
            if (!sl::IsSerializationInitialized()) {
                sl::InitializeSerialization();
                mStartedSerialization = true;
            }
            if (!service_layer::IsServiceLayerInitialized()) {
                service_layer::InitializeServiceLayer();
                mStartedServiceLayer = true;
            }
            mInitialised = true;
        }
        // Counted before the lock is released and the facade is built, so that a DestroyZelto
        // running meanwhile cannot reach zero and release the layers this facade needs.
        ++mInstanceCount;
    }
    return new Facade(server, desktopSwitching, mStartedBaseLibrary);
}

// The caller holds mFactoryLock. Going from 2 to 1 only lowers the count; from 1 to 0 releases in
// reverse order of the start, and clearing mInitialised makes the next CreateZelto check each
// layer again.
void ZeltoFactory<Facade>::ReleaseLocked() {
    if (--mInstanceCount > 0) return;
    mInstanceCount = 0;
    if (mStartedServiceLayer) service_layer::ReleaseServiceLayer();
    if (mStartedSerialization) sl::ReleaseSerialization();
    mInitialised = false;
}

int ZeltoFactory<Facade>::DestroyZelto(FlatInterfaceFacade* facade) {
    if (!facade) return hx::zelto_InvalidInstanceHandle;
    const int refused = facade->Uninit();
    if (refused != 0) return refused;
    if (facade->CurrentIsInternalZeltoThread()) {
        hx::smart_ptr::Ptr<hx::threading::ThreadObj> own;
        // Taken before the deletion, because the facade is gone after the wait and its thread must
        // still be told to finish.
        if (Facade* standard = dynamic_cast<Facade*>(facade)) own = standard->TakeOwnThread();
        // The deletion is part of the delivery running this call (a handler's):
        // the facade's receivers do not wait for that delivery, which waits
        // here for the deletion.
        hx::threading::ThreadPool::GetDynamicSingletonPtr()->ExecuteAndWait(
            this, &ZeltoFactory::AsyncDeleteZeltoInstance, facade, EventPtr());
        if (own) {
            // This thread ends once its current call has returned; the
            // factory joins it later.
            own->RequestFinish();
            hx::threading::Lock guard(mFactoryLock);
            mRetiredThreads.push_back(own);
        }
    } else {
        AsyncDeleteZeltoInstance(facade, EventPtr());
    }
    JoinRetiredThreads();
    return hx::zelto_Success;
}

void ZeltoFactory<Facade>::AsyncDeleteZeltoInstance(FlatInterfaceFacade* facade, EventPtr done) {
    // Deleted before the count falls, so the service layer still runs during the destructor.
    delete facade;
    hx::threading::Lock guard(mFactoryLock);
    ReleaseLocked();
    if (done) done->DecrementTicks();
}

bool ZeltoFactory<Facade>::IsInitialised() const {
    hx::threading::Lock guard(mFactoryLock);
    return mInitialised;
}

int ZeltoFactory<Facade>::InstanceCount() const {
    hx::threading::Lock guard(mFactoryLock);
    return mInstanceCount;
}

bool ZeltoFactory<Facade>::StartedBaseLibrary() const {
    hx::threading::Lock guard(mFactoryLock);
    return mStartedBaseLibrary;
}

}  // namespace zelto
