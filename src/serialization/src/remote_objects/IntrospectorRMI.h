#pragma once
// sl::presentation::IntrospectorRMI: the reflected interface of an RPC
// server's introspector, registered under "IntrospectorRMI". It holds the
// root of the description tree (whose children describe the server's
// top-level objects) and the refresh period in units of 100 ms, published to
// subscribers as the event OnSetUpdatePeriod. IntrospectorServer fills the
// tree and runs the refresh.

#include <cstdint>
#include <string>

#include "reflection/Reflection.h"
#include "remote_objects/SerializableObjectInfo.h"

namespace sl {
namespace presentation {

class IntrospectorRMI : public IExternizable {
    SL_REFLECTED_CLASS()

    // "IntrospectorRMI": the path of every introspector.
    static const std::string IntrospectorSingletonInstanceName;
    // The period in force before any is set: one second.
    static constexpr std::uint32_t cDefaultUpdatePeriod = 10;
    // The longest period whose interval in microseconds fits in 32 bits.
    static constexpr std::uint32_t cMaxUpdatePeriod = 42949;

    IntrospectorRMI();
    // Clears the description tree first.
    ~IntrospectorRMI() override;

    // Publishes period (0 becomes 1) to the subscribers and sets it here.
    virtual void SetUpdatePeriod(unsigned int period);
    // Stores period, held to 1..cMaxUpdatePeriod: the value also arrives
    // from peers.
    virtual void OnSetUpdatePeriod(unsigned int period);

    std::uint32_t GetUpdatePeriod() const;

    SerializableObjectInfo mObjectRepository;
    std::uint32_t mUpdatePeriod = cDefaultUpdatePeriod;
};

}  // namespace presentation
}  // namespace sl
