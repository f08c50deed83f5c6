#pragma once
// The setup script tag: one complete DoABC tag whose bytecode is assembled
// at build time from swf_setup/rec_player.abcasm by the project's own
// assembler and compiled into the library.

#include <cstdint>

namespace swf {

// Length of the whole tag, header included.
constexpr std::uint32_t kSetupCommandTagSize = 7110;

extern const std::uint8_t g_setupCommandTag[kSetupCommandTagSize];

}  // namespace swf
