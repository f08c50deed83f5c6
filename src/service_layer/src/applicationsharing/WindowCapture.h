#pragma once
// What the capturing window manager asks of the local display outside its
// templates: the screen it shares and the pointer it publishes.

#include <cstdint>

#include "graphic/Rect.h"

namespace service_layer {
namespace window_capture {

// A capture pass runs every kPassTicks timer ticks.
constexpr int kPassTicks = 3;

// The root window's id and the screen's area; false, both untouched,
// without a usable X display.
bool LocalScreen(unsigned int& root, hx::Rect& area);

// Publishes the local pointer's place (normalised as the input-control
// server keeps it) under eventId to the process's input-control server,
// when there is one, so that the shared own pointer has something to send.
void PublishPointer(std::uint64_t eventId);

}  // namespace window_capture
}  // namespace service_layer
