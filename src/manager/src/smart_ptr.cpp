#include "smart_ptr.h"

namespace hx {
namespace smart_ptr {

void SmartPtrBase::release(Obj* obj) noexcept {
    if (obj->DecRef() == 0) delete obj;
}

}  // namespace smart_ptr
}  // namespace hx
