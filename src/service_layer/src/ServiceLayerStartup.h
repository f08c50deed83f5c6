#pragma once
// The counted start and release of the service layer, once for the process:
//
//     hx::InitializeManager(false, argc, argv);
//     sl::InitializeSerialization();
//     service_layer::InitializeServiceLayer();
//     ...
//     service_layer::ReleaseServiceLayer();
//     sl::ReleaseSerialization();
//     hx::ReleaseManager();
//
// The first start fills the colour table, makes the system-capabilities
// object under "SystemCapabilities" and notes a start-up time point. The
// release that brings the count back to 0 stops the GTK thread, deletes the
// X event pump, the top-level window list and the capabilities object, and
// drops the input-control server, in that order. The count alone is atomic:
// start and release are made from one thread at a time, never the GTK thread.
//
// The start also makes sure the remote control's serial classes are
// registered (RegisterRemoteControlClasses, which runs at program start).

#include "ErrorID.h"

namespace service_layer {

// Counts one start; the first runs the start steps. Always NoError.
hx::ErrorID InitializeServiceLayer();
// Counts one release: NoError when it tore the layer down, else
// hx_LibIsNotInitialized (starts still outstanding, or none at all; the
// count never goes below 0).
hx::ErrorID ReleaseServiceLayer();
// True while starts are outstanding.
bool IsServiceLayerInitialized();

}  // namespace service_layer
