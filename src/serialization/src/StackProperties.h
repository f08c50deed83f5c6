#pragma once
// The stack's own options of a property string, and the form of that string
// that leaves the stack.

#include <string>
#include <vector>

#include "ConnectionSettings.h"

namespace sl {

// Takes "passwordRequired" (integer; not 0: true), "pwdDevKey" and "pwdSalt"
// (hexadecimal bytes, either case) into settings. An absent option or an
// empty text leaves its field; a text that is not whole hexadecimal pairs is
// logged (without its value) and leaves its field too.
void processProperties(const std::string& text, CONNECTION_SETTINGS& settings);
// The string without netLayerCryptoKey, netLayerIV, pwdDevKey and pwdSalt:
// the session secrets stay inside the stack. The other options keep their
// order.
std::string RemoveSecretProperties(const std::string& text);
// The string without the options named; unchanged when none of them occurs,
// else rebuilt as " --name \"value\" " per remaining option.
std::string RemoveOptions(const std::string& text, const std::vector<std::string>& names);

}  // namespace sl
