#pragma once
// The addressable object that the externizable_calls fuzz target calls and
// its seed program writes calls for.

#include <string>
#include <vector>

#include "reflection/Reflection.h"

namespace sl {

class FuzzTarget : public IExternizable {
    SL_REFLECTED_CLASS()
    FuzzTarget() = default;
    explicit FuzzTarget(const std::string& path) : IExternizable(path) {}
    ~FuzzTarget() override { disconnect_all(); }
    void OnSetName(const std::string& name) { mName = name; }
    void OnSetList(const std::vector<int>& list) { mList = list; }
    std::string mName;
    std::vector<int> mList;
    int mCount = 0;
};

}  // namespace sl

SL_REFLECTION_BEGIN(sl::FuzzTarget, sl::IExternizable, nullptr)
SL_REFLECT_METHOD(sl::MethodInfo::ANY_CHANNEL, OnSetName);
SL_REFLECT_METHOD(sl::MethodInfo::EVENT, OnSetList);
SL_REFLECT_PROPERTY(mName);
SL_REFLECT_PROPERTY(mList);
SL_REFLECT_PROPERTY(mCount);
SL_REFLECTION_END()
