// What every command-line tool of the project shares: the exit codes, --version, and parsing
// that turns any argument error into exit code 2.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tool_cli {

constexpr int kExitOk = 0;     // the command did what it was asked
constexpr int kExitFailed = 1; // it ran and failed (an export, a check, a script)
constexpr int kExitUsage = 2;  // bad arguments, or input that cannot be read

inline constexpr const char* kToolsVersion = "2.6.0.10";

inline constexpr const char* kExitCodeHelp =
    "Exit codes: 0 success, 1 failure, 2 bad arguments or unreadable input.\n";

// --version and the exit codes at the foot of --help.
inline void AddStandardFlags(CLI::App& app, const std::string& tool) {
    app.set_version_flag("--version", tool + " " + kToolsVersion);
    app.footer(kExitCodeHelp);
}

// Parses the command line. Returns -1 to go on, or the exit code when parsing ended the run:
// 0 after --help or --version, 2 after an argument error (said on standard error).
inline int Parse(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    return -1;
}

} // namespace tool_cli
