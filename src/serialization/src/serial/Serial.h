#pragma once
// sl::Serial: the base of every object of the binary object model. A serial
// object belongs to one serial domain, carries the two ids the domain gives
// it (one per direction) and the transport properties of its packets, and
// writes and reads its own fields in a packet buffer.
//
// The class also holds the process-wide registries of the model: the class
// registry (registered name -> 16-bit class id and factory) and the priority
// tables that shift a transport priority level within its group.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "ClassVersion.h"
#include "stack/TransportProperties.h"
#include "smart_ptr.h"
#include "threading/Lockable.h"

namespace sl {

class SerialDomain;
class SerialScatterGather;

class Serial : public virtual hx::smart_ptr::Obj {
public:
    // Makes a new object of one class for a domain.
    typedef Serial* (*Factory)(SerialDomain* domain);
    // A registered class: its class id and its registered name.
    typedef std::pair<std::uint16_t, std::string> FullId;

    // Values of mKind.
    enum Kind : std::int32_t { kObject = 0, kRemoteCall = 1, kDomain = 2 };
    // An id not given yet.
    static constexpr std::uint64_t kNoId = ~static_cast<std::uint64_t>(0);

    // Kind 0, no ids, packet flag false; shares the domain's transport
    // properties (none without a domain).
    explicit Serial(SerialDomain* domain);
    // The same with the given transport properties.
    Serial(SerialDomain* domain, const hx::smart_ptr::Ptr<TransportProperties>& properties);
    // The domain forgets the object's ids.
    ~Serial() override;
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    virtual std::uint16_t GetClassId() const = 0;
    // Appends the object's fields; returns 0 or the packet's error.
    virtual int Serialize(SerialScatterGather& packet) const = 0;
    // Reads them back in the same order; returns 0 or the packet's error.
    virtual int Deserialize(SerialScatterGather& packet) = 0;
    virtual const std::string& GetName() const = 0;
    virtual const ClassVersion* GetClassVersion() const;

    // The domain's lock; null without a domain.
    hx::threading::Lockable* GetDomainLock() const;

    // ---- class registry ----

    // Registers a class under name (the first registration of a name wins;
    // register false keeps it out of the id map) and returns its full id.
    static FullId ReportClass(const std::string& name, Factory factory, bool registerFactory);
    // A new object of classId for domain: the domain's own factories first,
    // then the process-wide ones; null for an unknown id. key.first is unused.
    static Serial* CreateObject(const std::pair<std::uint64_t, std::uint16_t>& key, SerialDomain* domain);
    static std::map<std::string, Factory>& GetClassIdList();
    static std::map<std::uint32_t, Factory>& GetClassId2Object();

    static const ClassVersion serialVersion;

    // ---- priorities ----

    // How the transport's scheduler treats one priority level: the level's
    // group, its share of the byte budget in 128ths, and the hold flag.
    struct QoSBinding {
        std::int32_t group;
        std::int32_t share;
        bool hold;
    };

    static const int kLevels = 9;

    // The nine bindings, one per level 0 to 8.
    static const QoSBinding* GetQoSBindings();
    // Computes priorityMatrix from the groups of the bindings; returns 0.
    static int InitPriorityMatrix();
    // The level reached from level by delta steps within its group (the
    // column level + delta, clamped to 0..8, of level's row). Out-of-range
    // levels are returned unchanged.
    static std::int32_t ShiftPriorityLevel(std::int32_t level, int delta);

    // Row: level; column: the target column 0 to 8. All zero until built.
    static std::int32_t priorityMatrix[kLevels][kLevels];

    // ---- fields ----

    std::int32_t mKind;
    // Id in the peer's numbering; kNoId until read from a snapshot.
    std::uint64_t mReceiveId;
    // Own id, written into every packet of the object; kNoId until numbered.
    std::uint64_t mSendId;
    SerialDomain* const mDomain;
    hx::smart_ptr::Ptr<TransportProperties> mTransportProperties;
    // Sets the packets' attribute flag (remote-call members of kind 1).
    bool mPacketFlag;
};

}  // namespace sl
