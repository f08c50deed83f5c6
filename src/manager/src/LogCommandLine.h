#pragma once
// The program's command line as the head of every log file shows it: the
// words joined as io::Path::mCommandLine joins them, with the values of
// secret options (passwords, keys, tokens, the credentials of "enableLog")
// replaced by "***", so that logs can be passed on safely.

#include <string>
#include <vector>

namespace hx {

// The text written for a secret value.
extern const char* const kRedacted;

// words, each followed by a blank, with secret values redacted. Options are
// read as the option parser reads them ("--name", "-abc"); within a word,
// "name=value" parts with a secret name keep their name.
std::string RedactCommandLine(const std::vector<std::string>& words);
// The parameters of the option named option (without its dashes), each
// redacted as RedactCommandLine redacts it after "--option".
std::vector<std::string> RedactOptionValues(const std::string& option, const std::vector<std::string>& values);
// RedactCommandLine of the stored argument vector, or of
// io::Path::mCommandLine split at blanks when none is stored.
std::string LogHeadCommandLine();

}  // namespace hx
