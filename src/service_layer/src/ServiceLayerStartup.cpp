#include "ServiceLayerStartup.h"

#include <atomic>

#include "LogTiming.h"
#include "applicationsharing/TopLevelWindowInfoList.h"
#include "bitmap_compression/PixelClouds.h"
#include "command_line/CommandLineInterface.h"
#include "configuration/ConfigurationManager.h"
#include "linux/GTKMessageLoop.h"
#include "linux/XlibEvents.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/RemoteControlPeers.h"
#include "system_capabilities/CapabilitiesServer.h"
#include "unix/MouseCursorBitmap_unix.h"

namespace service_layer {

namespace {

std::atomic<std::int32_t> g_startCount{0};

// The command line as the global option parser holds it.
hx::commandLineInterface::CommandList ParsedCommands() {
    hx::commandLineInterface::CommandList commands;
    hx::RegistryManager* registry = hx::ConfigurationManager::GetDynamicSingletonPtr()->GetRegistryManager();
    if (registry && registry->GetCommandLineInterface())
        registry->GetCommandLineInterface()->ExtractToCommands(commands);
    return commands;
}

}  // namespace

hx::ErrorID InitializeServiceLayer() {
    if (g_startCount.fetch_add(1, std::memory_order_acq_rel) + 1 != 1) return hx::NoError;
    RegisterRemoteControlClasses();
    bmp_processing::InitializeShiftedColorTable();
    const hx::commandLineInterface::CommandList commands = ParsedCommands();
    using service::system_capabilities::CapabilitiesRMI;
    service::system_capabilities::CapabilitiesServer::Create(CapabilitiesRMI::CapabilitiesSingletonInstanceName,
                                                            commands);
    // Made now, with no lock held: made on first use, when a partner's pointer
    // is first painted, it would be built under the singleton lock on a
    // transport thread that holds its timer's lock, while at the end the
    // capabilities object is destroyed under the singleton lock and stops
    // its timer, taking a timer's lock. Singletons are made before any lock
    // of a connection is taken.
    MouseCursorBitmap::GetDynamicSingletonPtr();
    hx::AddTimingPoint(hx::START_UP, HX_TIMING_LABEL);
    return hx::NoError;
}

hx::ErrorID ReleaseServiceLayer() {
    // A compare-and-swap decrement: of releases racing at count 1 exactly
    // one reaches 0, and none takes the count below 0.
    std::int32_t count = g_startCount.load(std::memory_order_acquire);
    do {
        if (count <= 0) return hx::hx_LibIsNotInitialized;
    } while (!g_startCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    if (count - 1 != 0) return hx::hx_LibIsNotInitialized;

    if (GTKMessageLoop* loop = GTKMessageLoop::GetSingletonPtr()) loop->Stop();
    XlibEvents::Delete();
    hx::windows::TopLevelWindowInfoList::Delete();
    hx::ISingleton<service::system_capabilities::CapabilitiesServer>::DestroySingleton();
    service::remote_control::InputControlServer::LocalDestroy();
    return hx::NoError;
}

bool IsServiceLayerInitialized() { return g_startCount.load(std::memory_order_acquire) != 0; }

}  // namespace service_layer
