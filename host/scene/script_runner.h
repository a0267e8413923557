// Runs script files on the open scene: one call or expression per line, in the calling
// style of the host's script language, with the registered primitives as functions.
//
//   -- a comment
//   KovaltExport "out/hero.kv2"
//   KovaltSetValue "Object alignment" 3 global:"File" quiet:true
//   print $Bip01                  -- a node by name ($'name with spaces' for others)
//   print sceneMaterials["skin"]  -- a material of the scene's library, by name or number
//   print #(1, 2.5, "three", #four, on, undefined)
//   exportFile "out/hero.mdb" #noPrompt #selectedOnly   -- through the exporter the extension
//                                                       -- names (needs a ScriptHost)
#pragma once

#include "host/scene/scene.h"

#include <functional>
#include <string>
#include <vector>

// What the host offers scripts beyond the plug-ins' primitives.
struct ScriptHost {
    // exportFile: the scene through the exporter that writes the file's extension; true when
    // the file was written.
    std::function<bool(const std::string& file, bool prompts, bool selectedOnly)> exportFile;
    // Called on the copy of the scene that an export command runs on, before it runs.
    std::function<void(Scene& copy)> prepareExport;
    // Called when an export command returned, with its place ("NAME:LINE"), its name and the
    // seconds it took.
    std::function<void(const std::string& where, const std::string& command, double seconds)>
        exportFinished;
};

// What a run found beside a raised error.
struct ScriptReport {
    int warnings = 0; // listener lines that start with "Warning"
    // One "NAME:LINE: COMMAND returned false" per export command (a command whose name holds
    // "export") that did not write its file; the script goes on after it.
    std::vector<std::string> failedExports;
};

// Runs the script on the scene; the first error stops it and is returned as
// "NAME:LINE: message" (also printed to the listener as "-- message").
bool RunScript(Scene& scene, const std::string& text, const std::string& name, std::string* error,
               const ScriptHost* host = nullptr, ScriptReport* report = nullptr);
