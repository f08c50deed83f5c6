// The facade makes its clipboard provider, whose clipboard lives in GTK on
// an X display: every process of the conference tests gets the tests' Xvfb
// before its first case, and the facade processes they start (which inherit
// DISPLAY) use it too.
#include <gtest/gtest.h>

#include "XServer.h"

namespace {

class FacadeXServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { hx_test::UseXServer(); }
};

::testing::Environment* const gFacadeXServer = ::testing::AddGlobalTestEnvironment(new FacadeXServerEnvironment);

}  // namespace
