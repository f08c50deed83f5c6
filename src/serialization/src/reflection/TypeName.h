#pragma once
// The two names of every basic value type: the XML type name under which its
// values travel in messages and the native name that GetCppName reports.
// One pair of static strings per type, all defined in TypeName.cpp.

#include <cstdint>
#include <ctime>
#include <string>

namespace hx {
struct Point;
struct Rect;
class Region;
namespace mem {
class MemoryAtomList;
}
}  // namespace hx

namespace sl {

// Specialised for the fifteen basic types only; any other T has no names.
template <class T>
struct TypeName {};

#define SL_BASIC_TYPE_NAME(T)              \
    template <>                            \
    struct TypeName<T> {                   \
        static const std::string mXmlName; \
        static const std::string mCppName; \
    }

SL_BASIC_TYPE_NAME(bool);
SL_BASIC_TYPE_NAME(std::int16_t);
SL_BASIC_TYPE_NAME(std::uint16_t);
SL_BASIC_TYPE_NAME(std::int32_t);
SL_BASIC_TYPE_NAME(std::uint32_t);
SL_BASIC_TYPE_NAME(float);
SL_BASIC_TYPE_NAME(double);
SL_BASIC_TYPE_NAME(std::tm);
SL_BASIC_TYPE_NAME(std::uint64_t);
SL_BASIC_TYPE_NAME(std::int64_t);
SL_BASIC_TYPE_NAME(std::string);
SL_BASIC_TYPE_NAME(hx::mem::MemoryAtomList);
SL_BASIC_TYPE_NAME(hx::Point);
SL_BASIC_TYPE_NAME(hx::Rect);
SL_BASIC_TYPE_NAME(hx::Region);

#undef SL_BASIC_TYPE_NAME

}  // namespace sl
