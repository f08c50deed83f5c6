#pragma once
// The process-wide holder of the program's configuration source. On this
// platform the registry manager only parses the program arguments into its
// own option parser; persistence does nothing.

#include <string>

#include "ISingleton.h"
#include "command_line/CommandLineInterface.h"

namespace hx {

namespace configuration {
// Selects properties for the registry's filtered reads and writes; nothing
// in the system fills it.
class PropertyFilter;
}  // namespace configuration

// The platform face of persistent configuration.
class RegistryManager {
public:
    virtual ~RegistryManager() {}

    // Feeds text to the parser; the further arguments are for other platforms.
    virtual void Init(const char* text, const char* a, const char* b, int c, const char* d, const char* e,
                      const char* f) = 0;
    // Feeds the program arguments, argv[0] included, as one text.
    virtual void Init(int argc, char** argv, const char* a, const char* b, int c, const char* d, const char* e,
                      const char* f) = 0;
    virtual void Reinit() = 0;
    virtual void Flush() = 0;
    virtual void AddArgument(const std::string& name, const std::string& help, int level, int options,
                             commandLineArgument& a1, commandLineArgument& a2, commandLineArgument& a3,
                             commandLineArgument& a4, commandLineArgument& a5, commandLineArgument& a6,
                             commandLineArgument& a7, commandLineArgument& a8, commandLineArgument& a9,
                             commandLineArgument& a10, commandLineArgument& a11) = 0;
    // The parser the arguments were fed to.
    virtual commandLineInterface* GetCommandLineInterface() = 0;
    virtual CL_CLUSTER* GetArgumentList(const std::string& name, bool create, int n) = 0;
    virtual void SetArgumentList(const std::string& name, CL_CLUSTER* list, int n, bool replace) = 0;
    virtual void WriteOutFilteredProperties(configuration::PropertyFilter& filter, int scope) = 0;
    virtual void ReadInFilteredProperties(configuration::PropertyFilter& filter, int scope) = 0;
};

// The registry manager of this platform: a command-line parser and nothing else.
class RegistryManager_linux : public RegistryManager {
public:
    RegistryManager_linux();
    ~RegistryManager_linux() override;

    void Init(const char* text, const char* a, const char* b, int c, const char* d, const char* e,
              const char* f) override;
    void Init(int argc, char** argv, const char* a, const char* b, int c, const char* d, const char* e,
              const char* f) override;
    void Reinit() override {}
    void Flush() override {}
    void AddArgument(const std::string&, const std::string&, int, int, commandLineArgument&, commandLineArgument&,
                     commandLineArgument&, commandLineArgument&, commandLineArgument&, commandLineArgument&,
                     commandLineArgument&, commandLineArgument&, commandLineArgument&, commandLineArgument&,
                     commandLineArgument&) override {}
    commandLineInterface* GetCommandLineInterface() override { return &mCommandLine; }
    CL_CLUSTER* GetArgumentList(const std::string&, bool, int) override { return nullptr; }
    void SetArgumentList(const std::string&, CL_CLUSTER*, int, bool) override {}
    void WriteOutFilteredProperties(configuration::PropertyFilter&, int) override {}
    void ReadInFilteredProperties(configuration::PropertyFilter&, int) override {}

private:
    commandLineInterface mCommandLine;
};

// Owns the registry manager; lives from the application's start to the end
// of the process.
class ConfigurationManager : public ISingleton<ConfigurationManager> {
public:
    ConfigurationManager();
    ~ConfigurationManager() override;
    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;

    RegistryManager* GetRegistryManager() const { return mRegistryManager; }

private:
    RegistryManager* mRegistryManager;
};

}  // namespace hx
