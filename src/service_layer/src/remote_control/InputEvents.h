#pragma once
// service_layer::InputEvents: input injection and the input signals of the
// remote-control service. Only what other services pass through exists so
// far: the modifier bits of one mouse or key event, carried without being
// interpreted.

#include <cstdint>

namespace service_layer {

class InputEvents {
public:
    // Bit set of one mouse or key event.
    enum MODIFIERS : std::uint32_t {};
};

}  // namespace service_layer
