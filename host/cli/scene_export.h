// One export of the open scene through the loaded exporter that writes the output's extension,
// ended by one summary line: what was written, or what failed and why. Shared by scenehost
// export and the exportFile script command.
#pragma once

#include "host/scene/scene.h"

#include <string>

class Interface;
class PluginRegistry;

enum class Verbosity { Quiet, Normal, Verbose };

struct ExportJob {
    std::string output;
    bool prompts = false;      // let the exporter ask; suppressed otherwise
    bool selectedOnly = false; // the scene's current selection only
    Verbosity verbosity = Verbosity::Normal;
};

// The exporters' progress follows the command line: none with --quiet (the host's "progress"
// run option off); warnings and errors still show.
void TellVerbosity(Interface& ip, Verbosity verbosity);

// 0 when the file was written, 1 when the export failed, 2 when no exporter writes the
// extension. The summary goes to standard output, a failure to standard error.
int ExportScene(Scene& scene, const PluginRegistry& registry, const ExportJob& job);
