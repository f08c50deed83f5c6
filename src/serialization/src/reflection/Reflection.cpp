/*
 * Holds the non-template support behind the record templates: the process-wide build counter, the
 * error lines for values, names and targets that fit no record, and the base-class walk by which
 * ClassFactory accepts or refuses a class named in a message.
 */
#include "reflection/Reflection.h"

#include "FullLog.h"

namespace sl {

const char* const cReflectedClassRevision = "Revision: 1.29 $";

namespace {
std::atomic<unsigned long> gRecordBuilds{0};
}

unsigned long GetRecordBuildCount() { return gRecordBuilds.load(std::memory_order_acquire); }

namespace detail {

// CreateOnce calls this after publishing, so another thread may briefly see a record that is not
// counted yet.
void CountRecordBuild() { gRecordBuilds.fetch_add(1, std::memory_order_acq_rel); }

// The texts are paired this way round on purpose: peers' logs carry them so.
void LogUnknownWrite() { HX_LOG(hx::LogError) << "deserialize unknown data type!" << std::endl; }

void LogUnknownRead() { HX_LOG(hx::LogError) << "serialize unknown data type!" << std::endl; }

void LogMissingFactory(const std::string& name) {
    HX_LOG(hx::LogError) << "could not found factory for '" << name
                         << "', trying to create the default base type." << std::endl;
}

void LogForeignReference(const std::string& path, const TypeInfo* expected) {
    HX_LOG(hx::LogError) << "reference '" << path << "' names no object of class '"
                         << (expected ? expected->GetCppName() : std::string()) << "'" << std::endl;
}

void LogForeignTarget(const std::string& method) {
    HX_LOG(hx::LogError) << "method '" << method << "' called on an object of another class" << std::endl;
}

bool DerivesFrom(const TypeInfo* record, const TypeInfo* target) {
    // The walk starts at record itself, so a class counts as derived from itself; a null record
    // gives false.
    for (; record; record = record->mBaseClass)
        if (record == target) return true;
    return false;
}

}  // namespace detail
}  // namespace sl
