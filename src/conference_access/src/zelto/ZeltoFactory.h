#pragma once
// The process-wide factory of facades. The first CreateZelto starts what the
// component needs and is not yet running (the base library, with the option
// include file "ZeltoOptions.txt" of the program's folder; serialization;
// the service layer); the last DestroyZelto releases the service layer and
// serialization again if it started them, never the base library. A facade
// is never deleted on its own internal thread: there DestroyZelto hands the
// deletion to the worker pool and serves its queue until it is done.

#include <vector>

#include "delegate/SignalObserver.h"
#include "smart_ptr.h"
#include "threading/Events.h"
#include "threading/Lockable.h"
#include "threading/ThreadObj.h"
#include "zelto/StandardInterface.h"

namespace sl {
class RPC_Server;
}

namespace zelto {

// The folder of the running program, with a closing slash (empty when unknown).
std::string ProgramFolder();

class ZeltoFactoryInterface {
public:
    // The new facade; never null.
    virtual FlatInterfaceFacade* CreateZelto(sl::RPC_Server* server, void* desktopSwitching) = 0;
    // 0 once facade is deleted, or the non-zero answer of its Uninit, in
    // which case nothing happened.
    virtual int DestroyZelto(FlatInterfaceFacade* facade) = 0;
};

template <class Facade>
class ZeltoFactory;

template <>
class ZeltoFactory<StandardInterface<ZeltoReducedSizeForGuestNoVoip>> : public ZeltoFactoryInterface,
                                                                       public hx::delegate::comfort::CallBack {
public:
    typedef hx::smart_ptr::Ptr<hx::threading::CountableEvent> EventPtr;

    ZeltoFactory();
    virtual ~ZeltoFactory();

    FlatInterfaceFacade* CreateZelto(sl::RPC_Server* server, void* desktopSwitching) override;
    int DestroyZelto(FlatInterfaceFacade* facade) override;
    // The deleting half of DestroyZelto, on a pool thread.
    void AsyncDeleteZeltoInstance(FlatInterfaceFacade* facade, EventPtr done);

    bool IsInitialised() const;
    int InstanceCount() const;
    bool StartedBaseLibrary() const;

private:
    void ReleaseLocked();
    // Ends the internal threads of facades deleted from those threads.
    void JoinRetiredThreads();

    bool mInitialised;
    bool mStartedBaseLibrary;
    bool mStartedSerialization;
    bool mStartedServiceLayer;
    int mInstanceCount;
    hx::threading::Lockable mFactoryLock;
    std::vector<hx::smart_ptr::Ptr<hx::threading::ThreadObj>> mRetiredThreads;
};

// The one factory; the application makes it before the first use.
extern ZeltoFactoryInterface* spZeltoFactory;

// DestroyZelto of spZeltoFactory.
int DestroyZeltoInstance(FlatInterfaceFacade* facade);

}  // namespace zelto
