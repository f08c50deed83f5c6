#pragma once
// hx_test::CoreInterfaceStub: the core interface with an empty body for
// every operation it leaves to its implementation (queries answer "can
// close", "up to date", "not closing"), as client of the facade given to
// it with the tray client's id 7 and role 3000. Tests and benchmarks
// derive from it and override only the actions they watch.

#include "ZeltoCoreInterface.h"

namespace hx_test {

class CoreInterfaceStub : public ZeltoCoreInterface {
public:
    explicit CoreInterfaceStub(zelto::FlatInterfaceFacade& facade) : ZeltoCoreInterface(facade, 7, 3000) {}
    ~CoreInterfaceStub() override { disconnect_all(); }

    void Run() override {}
    void RearrangeControls() override {}
    void StartClosingApp(bool) override {}
    void ClearSecuritySettings() override {}
    bool HandleError(hx::ErrorID, hx::ErrorID, hx::MessageID, int) override { return false; }
    bool CanClose() override { return true; }
    bool HasZeroFootprint() override { return false; }
    bool IsUpToDate() override { return true; }
    bool IsClosing() override { return false; }
    void DoDisplayStartSplash() override {}
    void DoDisplayEndSplash() override {}
    void DoSessionStartGuiAction() override {}
    void DoSessionEndGuiAction() override {}
    ZeltoAccessInterface* GetZeltoAccessInterface() override { return nullptr; }
    void DoUpdateGui() override {}
    void DoDisplayShowScreenQuestion() override {}
    void DoAskProxyLoginData(zelto::ProxyLoginSettings) override {}
    void DoAskSessionPassword(bool) override {}
    void DoDisplayUpdateQuestion() override {}
    void DoDisplayUserAnnouncement(zelto::Handle) override {}
};

}  // namespace hx_test
