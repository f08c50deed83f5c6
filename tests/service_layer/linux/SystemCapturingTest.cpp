// The defaults of the capture-engine interface.

#include "applicationsharing/SystemCapturing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "graphic/Bitmap.h"

namespace {

// An engine that implements only what the interface leaves abstract.
class BareEngine : public service_layer::SystemCapturing {
public:
    // The stubs only make the class concrete. Functions with a default in the interface are left
    // alone, so that the test reaches the base versions.
    void Init(hx::windows::TopLevelWindowInfoList*, hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&) override {}
    void TriggerCapturing() override {}
    bool GetChangedWindowRegion(hx::Region&, unsigned) const override { return false; }
    hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region&, unsigned, unsigned, bool) override {
        return hx::smart_ptr::Ptr<hx::Bitmap>();
    }
    void ResetChangedWindowRegion(const hx::Region&, unsigned) override {}
    void RegisterCapturingRegion(unsigned, const hx::Region&) override {}
    void ResetCapturingRegion(unsigned) override {}
    void ResetCapturingRegions() override {}
    bool HasCapturingRegion(unsigned) const override { return false; }
};

TEST(SystemCapturingTest, BaseDefaults) {
    BareEngine engine;
    EXPECT_EQ(0u, engine.GetNumberDebugScreens());
    EXPECT_TRUE(engine.HasAccessibleMonitors());
    engine.SetDebugScreenProperties(0, nullptr);
    // The pointer does not refer to real view properties and the engine has no screen 3, so this
    // call is only valid while the default ignores both arguments.
    engine.SetDebugScreenProperties(3, reinterpret_cast<service_layer::BitmapViewProperties*>(&engine));

    std::ostringstream text;
    const service_layer::SystemCapturing& base = engine;
    // The bracket marks what was in the stream beforehand; it must still be at position 0 when the
    // engine's text has been added.
    text << "[" << base;
    const std::string out = text.str();
    const std::string tail = "SystemCapturing Empty LogOut Implementation";
    // Without this check a shorter text would make the unsigned subtraction below wrap, and substr
    // would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size())) << out;
    // Log-line prefix: source path, line, process and thread ids.
    EXPECT_NE(std::string::npos, out.find("SystemCapturing.cpp: ")) << out;
    EXPECT_NE(std::string::npos, out.find(": P-T: $")) << out;
    EXPECT_EQ(0u, out.find("[")) << out;
}

}  // namespace
