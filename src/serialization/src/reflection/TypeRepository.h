#pragma once
// The map from class name to class record through which an RPC server and
// the messages it reads create objects by class name. Shared between servers
// through hx::smart_ptr::Ptr; it owns none of the records it names.

#include <map>
#include <string>
#include <utility>

#include "reflection/CppTypeInfo.h"
#include "smart_ptr.h"

namespace sl {

class TypeRepository : public hx::smart_ptr::Obj, public std::map<std::string, const TypeInfo*> {
public:
    typedef std::map<MethodInfo::FuncAddr, std::pair<std::string, const MethodInfo*>, MethodInfo::Compare4FuncAddr>
        FuncAddrMap;

    TypeRepository() {}
    ~TypeRepository() override {}

    // Methods by function-pointer bytes.
    FuncAddrMap mFuncAddrs;
};

}  // namespace sl
