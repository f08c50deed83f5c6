// Option text from outside (connect strings, property strings): tokenised,
// split into commands and parsed against a few declarations. Outside text
// never opens a file, runs a built-in or ends the process.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line/CommandLineInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    hx::commandLineInterface parser(std::vector<std::string>(), nullptr, false);
    parser.SetLocalInput(false);
    parser.addArgument("n", "a number", 0, hx::cLArgInteger(0, 100, -100));
    parser.addArgument("name", "a text", 0, hx::cLArgString("x"), hx::cLArgString());
    parser.addArgument("f", "a float", 0, hx::cLArgFloat(0.5f, 10.0f, -10.0f));
    parser.addArgument("p", "a path", 0, hx::cLArgPath());
    parser.init(text);
    parser.parseArguments(false);
    parser.parseArguments(true);
    hx::commandLineInterface::CommandList commands;
    parser.ExtractToCommands(commands);
    for (const char* name : {"n", "name", "f", "p"}) {
        for (int i = 0; i < 4; ++i) {
            hx::CL_CLUSTER* c = parser.getArgumentList(name, i, nullptr);
            if (!c) break;
            for (hx::clPtr& value : c->mValues) (void)value->toStr();
        }
    }
    return 0;
}
