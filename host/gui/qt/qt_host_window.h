// `scenehost gui`: runs the host's window as a widget application.
#pragma once

#include <string>

struct HostWindowRequest {
    std::string scene;      // a scene document, or any file the importer reads; may be empty
    std::string screenshot; // when given: frame the scene, save the window as PNG and exit
    std::string plugins;    // the plug-in folder
};

// Returns the exit code.
int RunHostWindow(const HostWindowRequest& request);
