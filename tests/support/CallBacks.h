#pragma once
// Queued callbacks made of plain functions, for tests of thread objects.

#include <functional>
#include <utility>

#include "smart_ptr.h"
#include "threading/ThreadCallBack.h"

namespace hx_test {

class FunctionCallBack : public hx::threading::ThreadCallBackBase {
public:
    explicit FunctionCallBack(std::function<void()> fn) : mFn(std::move(fn)) {}
    void emit() const override { mFn(); }

private:
    std::function<void()> mFn;
};

inline hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase> MakeCallBack(std::function<void()> fn) {
    return hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new FunctionCallBack(std::move(fn)));
}

}  // namespace hx_test
