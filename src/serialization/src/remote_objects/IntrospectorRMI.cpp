// The introspector interface: its record and the update period.

#include "remote_objects/IntrospectorRMI.h"

#include <algorithm>

#include "reflection/Reflection.h"

namespace sl {
namespace presentation {

using hx::threading::ReaderLock;
using hx::threading::WriterLock;

const std::string IntrospectorRMI::IntrospectorSingletonInstanceName = "IntrospectorRMI";

SL_REFLECTION_BEGIN(IntrospectorRMI, IExternizable,
                    "Allows access to the object repository of an rpc server. If provides\n"
                    "all objects with its type declarations and statistical informations.")
    SL_REFLECT_METHOD(MethodInfo::REQUEST, SetUpdatePeriod);
    SL_REFLECT_METHOD(MethodInfo::EVENT, OnSetUpdatePeriod);
    SL_REFLECT_PROPERTY(mObjectRepository);
    SL_REFLECT_PROPERTY(mUpdatePeriod);
    // The name is static, so its address goes to the record directly, unlike the per-instance
    // properties above.
    record_.AddProperty<IntrospectorRMI>(&IntrospectorSingletonInstanceName, "IntrospectorSingletonInstanceName",
                                         TypeInfo::cDefaultSharedSectionName, nullptr);
SL_REFLECTION_END()

IntrospectorRMI::IntrospectorRMI() : IExternizable(IntrospectorSingletonInstanceName) {}

IntrospectorRMI::~IntrospectorRMI() {
    // An IntrospectorServer has already done both steps in its own destructor, so here they repeat
    // on an empty tree.
    disconnect_all();
    mObjectRepository.Clear();
}

void IntrospectorRMI::SetUpdatePeriod(unsigned int period) {
    // The upper limit is left to OnSetUpdatePeriod: 50000 is sent unchanged and stored as 42949.
    AllInvoke(&IntrospectorRMI::OnSetUpdatePeriod, period == 0 ? 1u : period);
}

void IntrospectorRMI::OnSetUpdatePeriod(unsigned int period) {
    // IntrospectorServer's override calls this while holding the same write lock, so the lock must
    // nest within one thread.
    WriterLock hold(this);
    // startRefreshTimer multiplies this by 100000 in 32 bits: 42949 gives 4294900000, which fits,
    // while 42950 would wrap.
    mUpdatePeriod = std::min(std::max(period, 1u), cMaxUpdatePeriod);
}

std::uint32_t IntrospectorRMI::GetUpdatePeriod() const {
    ReaderLock hold(this);
    return mUpdatePeriod;
}

}  // namespace presentation
}  // namespace sl
