// Runs script files on the open scene: one call or expression per line, in the calling
// style of the host's script language, with the registered primitives as functions.
//
//   -- a comment
//   KovaltExport "out/hero.kv2"
//   KovaltSetValue "Object alignment" 3 global:"File" quiet:true
//   print $Bip01                  -- a node by name ($'name with spaces' for others)
//   print sceneMaterials["skin"]  -- a material of the scene's library, by name or number
//   print #(1, 2.5, "three", #four, on, undefined)
#pragma once

#include "host/scene/scene.h"

#include <string>

// Runs the script on the scene; the first error stops it and is returned as
// "NAME:LINE: message" (also printed to the listener as "-- message").
bool RunScript(Scene& scene, const std::string& text, const std::string& name, std::string* error);
