#pragma once
// The system's description of an error number, safe to call from any thread.

#include <string>

namespace hx {

std::string SystemErrorText(int errorNumber);

}  // namespace hx
