#pragma once
// Reflected classes shared by the reflection tests.

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "reflection/Reflection.h"

namespace sl {

// A documented class with two methods and three members.
class ReflectionProbe : public IExternizable {
    SL_REFLECTED_CLASS()
    ReflectionProbe() { sConstructed.fetch_add(1); }
    virtual void Set(const std::string& key, int value) {
        mName = key;
        mCount = value;
    }
    void Clear() { mList.clear(); }
    // Writes and reads mName and mCount as a complex value.
    void Serialize(Message& message) const override;
    void Deserialize(Message& message) override;

    std::string mName;
    signed int mCount = 0;
    std::vector<unsigned int> mList;
    static std::atomic<int> sConstructed;
};

// Derives from the probe and overrides Set.
class ReflectionProbeChild : public ReflectionProbe {
    SL_REFLECTED_CLASS()
    void Set(const std::string& key, int value) override { mName = "child:" + key + "=" + std::to_string(value); }
    void Extra() {}
};

// An unrelated reflected class.
class ReflectionStranger : public IExternizable {
    SL_REFLECTED_CLASS()
};

// Refers to itself through a member, a map of members and method arguments.
class ReflectionSelf : public IExternizable {
    SL_REFLECTED_CLASS()
    void Adopt(hx::smart_ptr::Ptr<ReflectionSelf> child) { mParent = child; }
    void Compare(const ReflectionSelf&) {}
    hx::smart_ptr::Ptr<ReflectionSelf> mParent;
    std::map<std::string, hx::smart_ptr::Ptr<ReflectionSelf>> mChildren;
};

// A class B nested in a class A.
struct ReflectionOuter {
    class B : public IExternizable {
        SL_REFLECTED_CLASS()
    };
};

}  // namespace sl

// A reflected class outside any namespace.
class ReflectionGlobalProbe : public sl::IExternizable {
    SL_REFLECTED_CLASS()
};
