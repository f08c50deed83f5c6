#pragma once
// The class binding every window content shares: class id, short name and
// a serial-class version record with "1.7" both ways.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ClassVersion.h"
#include "applicationsharing/WindowContentInterface.h"

namespace window_test {

inline void ExpectContentBinding(const service_layer::WindowContentInterface& content, std::uint16_t classId,
                                 const std::string& name) {
    EXPECT_EQ(content.GetClassId(), classId);
    EXPECT_EQ(content.GetName(), name);
    EXPECT_EQ(sl::ClassVersion::ClassIdOf("class \"" + name + "\""), classId);
    const sl::ClassVersion* version = content.GetClassVersion();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->mType, sl::ClassVersion::TYPE_SERIAL_CLASS);
    EXPECT_EQ(version->mClassId, classId);
    EXPECT_EQ(version->GetVersion(), "1.7");
    EXPECT_EQ(version->GetCompatibleVersion(), "1.7");
}

}  // namespace window_test
