#pragma once
// The stack's own options of a property string, and the form of that string
// that leaves the stack.

#include <string>
#include <vector>

#include "command_line/CommandLineInterface.h"
#include "connection_settings/ConnectionSettings.h"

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
// else rebuilt with AppendOption per remaining option.
std::string RemoveOptions(const std::string& text, const std::vector<std::string>& names);
// The string rebuilt without the options named and without the words before
// its first option (logged): text from a peer, to be put behind our own.
std::string RewriteOptions(const std::string& text, const std::vector<std::string>& names);
// The options and their values, in order, as the option parser reads them
// from text: how the stack reads a property string.
hx::commandLineInterface::CommandList ReadOptions(const std::string& text);
// Appends " --name" and each value so that the option parser reads exactly
// that name and those values back: a value as "value" where quoting keeps it
// (the parser leaves \" inside quotes as it is and ends them at any other
// quote), else as a bare word. An option with a value neither form keeps
// (one that ends in a backslash and holds a blank, say) is not written:
// false, logged without its values.
bool AppendOption(std::string& out, const std::string& name, const std::vector<std::string>& values);

}  // namespace sl
