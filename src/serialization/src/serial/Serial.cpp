// The serial object base and the class registry of the binary object model.

#include "serial/Serial.h"

#include "serial/SerialDomain.h"

namespace sl {

const ClassVersion Serial::serialVersion(ClassVersion::TYPE_BASE, "class sl::Serial", "$Revision: 1.33 $",
                                         "Revision: 1.0 $");

Serial::Serial(SerialDomain* domain)
    : mKind(kObject), mReceiveId(kNoId), mSendId(kNoId), mDomain(domain), mPacketFlag(false) {
    if (domain) mTransportProperties = domain->mTransportProperties;
}

// SerialDomain passes itself here before its own members exist, so the domain pointer may only be
// stored, not read through.
Serial::Serial(SerialDomain* domain, const hx::smart_ptr::Ptr<TransportProperties>& properties)
    : mKind(kObject),
      mReceiveId(kNoId),
      mSendId(kNoId),
      mDomain(domain),
      mTransportProperties(properties),
      mPacketFlag(false) {}

Serial::~Serial() {
    // A domain is its own mDomain, and its derived part is already destroyed when this runs, so
    // calling EraseObj on it would use dead tables.
    if (mDomain && mKind != kDomain) mDomain->EraseObj(this);
}

const ClassVersion* Serial::GetClassVersion() const { return &serialVersion; }

hx::threading::Lockable* Serial::GetDomainLock() const { return mDomain ? mDomain->GetDomainLock() : nullptr; }

std::map<std::string, Serial::Factory>& Serial::GetClassIdList() {
    // Built on the first call, so classes registering during static initialisation find it ready
    // whichever unit runs first.
    static std::map<std::string, Factory> classIdList;
    return classIdList;
}

std::map<std::uint32_t, Serial::Factory>& Serial::GetClassId2Object() {
    static std::map<std::uint32_t, Factory> classId2Object;
    return classId2Object;
}

Serial::FullId Serial::ReportClass(const std::string& name, Factory factory, bool registerFactory) {
    const auto inserted = GetClassIdList().emplace(name, factory);
    const std::uint16_t classId = ClassVersion::ClassIdOf(name);
    // Only the first registration of a name can reach the id map: repeating a name with
    // registerFactory true adds nothing, and if two names share a class id, emplace keeps the
    // earlier factory.
    if (inserted.second && registerFactory) GetClassId2Object().emplace(classId, factory);
    return FullId(classId, inserted.first->first);
}

Serial* Serial::CreateObject(const std::pair<std::uint64_t, std::uint16_t>& key, SerialDomain* domain) {
    if (domain) {
        const auto own = domain->mClassCreators.find(key.second);
        if (own != domain->mClassCreators.end()) return own->second(domain);
    }
    const auto& registry = GetClassId2Object();
    const auto found = registry.find(key.second);
    return found == registry.end() ? nullptr : found->second(domain);
}

}  // namespace sl
