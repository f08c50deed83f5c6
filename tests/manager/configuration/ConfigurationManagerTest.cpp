#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "LogTiming.h"
#include "configuration/ConfigurationManager.h"

using hx::ConfigurationManager;
using hx::commandLineInterface;

TEST(ConfigurationManager, FirstInstanceStaysRegistered) {
    ConfigurationManager* first = new ConfigurationManager;
    {
        ConfigurationManager second;  // does not replace the registered one
        EXPECT_EQ(ConfigurationManager::GetSingletonPtr(), first);
    }
    EXPECT_EQ(ConfigurationManager::GetDynamicSingletonPtr(), first);
    std::ostringstream timing;
    hx::DumpTiming(timing, hx::START_UP);
    EXPECT_NE(timing.str().find("hx::ConfigurationManager::ConfigurationManager (Line 21)"), std::string::npos)
        << timing.str();
    ConfigurationManager::DestroySingleton();
}

TEST(ConfigurationManager, RegistryParserSplitsTheJoinedArguments) {
    // The program path must exist and be executable, so it is never read as
    // an include file; this test binary will do.
    char program[4096];
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    ASSERT_GT(n, 0);
    program[n] = '\0';
    char a[] = "a";
    char bc[] = "b c";
    char* argv[] = {program, a, bc, nullptr};

    ConfigurationManager manager;
    hx::RegistryManager* registry = manager.GetRegistryManager();
    registry->Init(3, argv, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    commandLineInterface::CommandList commands;
    registry->GetCommandLineInterface()->ExtractToCommands(commands);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].first, "");
    EXPECT_EQ(commands[0].second, (std::vector<std::string>{program, "a", "b", "c"}));

    // The same arguments as a vector keep "b c" whole.
    commandLineInterface vectorParser(3, argv, nullptr, true);
    commandLineInterface::CommandList direct;
    vectorParser.ExtractToCommands(direct);
    ASSERT_FALSE(direct.empty());
    EXPECT_EQ(direct[0].second, (std::vector<std::string>{"a", "b c"}));
}
