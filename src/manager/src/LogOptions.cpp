// The logging options, read from the process-wide option parser when logging
// is set up: "suppressAssert" and "enableLog". Without "enableLog" the
// container keeps its start-up setting (to-debug only, level LogError), so
// nothing reaches a file or the console.

#include "FullLog.h"
#include "LogContainer.h"
#include "ManagerState.h"
#include "command_line/CommandLineInterface.h"
#include "io/Path.h"

namespace hx {

namespace {

const char kSuppressAssertHelp[] =
    "If this is given, asserts are redirected into current logging destinations. \n"
    "If not, its using the standard assert schema.";

const char kEnableLogHelp[] =
    "Specifys the logging behaviour of this application. The first\n"
    "parameter specifys the destinations:\n"
    "2Debug   =  1;\n"
    "2File    =  2;\n"
    "2Console =  4;\n"
    "Compress =  8;\n"
    "AllowHooks =  16;\n"
    "the allowed flags can be mixed, \n"
    "the second parameter defines the logging-level:\n"
    " Verbose info messages:\n"
    " LogVerbose \t = 16,\n"
    " FullLog info messages:\n"
    " LogInfo\t\t = 8,\n"
    " FullLog profile informations:\n"
    " LogProfile   = 4,\n"
    " FullLog warnings:\n"
    " LogWarning   = 2,\n"
    " FullLog errors:\n"
    " LogError     = 1,\n"
    " FullLog fatal errors:  \n"
    " LogException = 0,\n"
    " LOG_ALL\t\t \n"
    "  = LogVerbose+LogInfo+LogProfile+LogWarning+LogError+LogException \n"
    "  = 0xf;.\n"
    "The third and optional\n"
    "parameter specifies an logging-file, if necessary.";

// A bit of the option that the parser does not evaluate.
constexpr int kEnableLogOptions = 1;

// The values of "enableLog", in parameter order.
enum EnableLogValue { kDestinations, kLevel, kFile, kUser, kPassword, kDomain, kEnableLogValues };

}  // namespace

void FullLog::applyLogOptions(LogContainer& container) {
    commandLineInterface* options = commandLineInterface::GlobalInstance(nullptr, 0, nullptr);
    // Nothing has given the process-wide parser the command line yet.
    if (!options && GetArgc() > 0 && GetArgv()) options = commandLineInterface::GlobalInstance(nullptr, GetArgc(), GetArgv());
    if (!options) return;

    // The occurrences stay valid while the parser is held.
    threading::Lock guard(*options);
    options->addArgument("suppressAssert", kSuppressAssertHelp, 0);
    if (options->getArgumentList("suppressAssert", 0, nullptr)) gSuppressAssert.store(true, std::memory_order_release);

    const cLArgString optional("");
    options->addArgument("enableLog", kEnableLogHelp, kEnableLogOptions, cLArgInteger(), cLArgInteger(), optional,
                         optional, optional, optional);
    const CL_CLUSTER* enable = options->getArgumentList("enableLog", 0, nullptr);
    if (!enable || enable->mValues.size() != kEnableLogValues) return;
    const auto text = [&](EnableLogValue which) { return enable->mValues[which]->mStringValue; };
    const std::string file = text(kFile);
    if (!file.empty()) io::Path(file, true).CreatePathWithNetConnect();
    container.SetFile(file, text(kUser), text(kPassword), text(kDomain), false);
    container.SetMode(enable->mValues[kDestinations]->mIntValue);
    container.SetLevel(enable->mValues[kLevel]->mIntValue);
}

}  // namespace hx
