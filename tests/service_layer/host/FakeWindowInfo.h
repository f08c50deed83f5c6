#pragma once
// A window description with the process, type, name and transparency a test
// or benchmark chooses: the platform's descriptions know no process.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "applicationsharing/TopLevelWindowInfo.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "smart_ptr.h"

namespace host_test {

using hx::smart_ptr::Ptr;
using hx::windows::TopLevelWindowInfo;

// A description of window handle with a chosen process, type and name.
class FakeWindowInfo : public TopLevelWindowInfo {
public:
    FakeWindowInfo(unsigned int handle, std::int64_t process, TopLevelWindowInfoType type, const std::string& name)
        : mHandle(handle), mProcess(process), mName(name) {
        // mType is inherited, and an initialiser list can name just the class's own members, so it
        // is assigned in the body.
        mType = type;
    }

    void SetName(const std::string& name) {
        std::lock_guard<std::mutex> guard(mMutex);
        mName = name;
    }

    int Update(int) override { return 0; }
    void SetSyntheticColor(unsigned int) override {}
    std::string GetFileName() const override { return std::string(); }
    std::string GetDesktopName() const override { return "Default"; }
    std::string GetWindowName() const override {
        // The returned copy is made while the guard is still held, so a SetName on another thread
        // cannot change the string halfway through.
        std::lock_guard<std::mutex> guard(mMutex);
        return mName;
    }
    std::string GetClassName() const override { return std::string(); }
    bool AllowsSingleWindowCapturing() const override { return true; }
    bool IsOwnApplicationWindow() const override { return false; }
    bool HasInputFocus() const override { return false; }
    unsigned char GetTransparency() const override { return mTransparency.load(); }
    unsigned int GetSystemWindowHandle() const override { return mHandle; }
    unsigned int GetOwnerWindow() const override { return 0; }
    std::int64_t GetOwningProcess() const override { return mProcess; }
    unsigned int GetOwningThread() const override { return 0; }
    hx::Region GetWindowRegion() const override { return hx::Region(); }
    hx::Point GetWindowRegionOffset() const override { return hx::Point(); }
    hx::Point GetWindowPos() const override { return hx::Point(); }
    unsigned int GetBackgroundColor() const override { return 0; }
    unsigned int GetSyntheticColor() const override { return 0; }
    int GetZValue() const override { return 0; }
    hx::Rect GetDisplayArea() const override { return hx::Rect(); }
    void SetTransparency(unsigned char transparency) override { mTransparency.store(transparency); }
    void SetClassName(const std::string&) override {}
    void SetDesktopName(const std::string&) override {}
    void SetClientRegion(const hx::Region&) override {}
    void SetWindowRegion(const hx::Region&) override {}
    void SetWindowPosition(const hx::Point&) override {}
    void SetWindowRegionOffset(const hx::Point&) override {}
    // Builds a new object from the parts, since a mutex cannot be copied. The name is read through
    // GetWindowName to get its lock, and the clone's transparency starts at 0.
    Ptr<TopLevelWindowInfo> Clone() const override {
        return Ptr<TopLevelWindowInfo>(new FakeWindowInfo(mHandle, mProcess, mType, GetWindowName()));
    }

private:
    const unsigned int mHandle;
    const std::int64_t mProcess;
    // Mutable because the const GetWindowName has to lock it.
    mutable std::mutex mMutex;
    std::string mName;
    std::atomic<unsigned char> mTransparency{0};
};

inline Ptr<TopLevelWindowInfo> Describe(unsigned int handle, std::int64_t process, std::uint32_t type = 0,
                                        const std::string& name = "w") {
    return Ptr<TopLevelWindowInfo>(new FakeWindowInfo(handle, process, type, name));
}

}  // namespace host_test
