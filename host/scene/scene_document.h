// Scene documents (*.scene.json): the persistent form of the scene model.
//
// Loading validates the whole document and builds a new scene; a document with any
// error gives no scene and an error text that names the place in the file (a JSON
// pointer, or the line and column of a syntax error). Saving writes a temporary file
// beside the target and renames it over the target, so a failed save loses nothing.
// The schema is described in host/README.md.
#pragma once

#include "host/scene/scene.h"

#include <memory>
#include <string>
#include <string_view>

constexpr const char* kSceneDocumentFormat = "scenehost-scene";
constexpr int kSceneDocumentVersion = 1;

// Reads a document; the scene's file path is set to `path`. Relative texture paths are
// resolved against the document's folder.
std::unique_ptr<Scene> LoadSceneDocument(const std::string& path, std::string* error);
// Reads a document from text; relative paths are resolved against `baseDir`.
std::unique_ptr<Scene> ParseSceneDocument(std::string_view text, const std::string& baseDir,
                                          std::string* error);

// Writes the scene to `path` (atomically) and, on success, sets the scene's file path.
bool SaveSceneDocument(Scene& scene, const std::string& path, std::string* error);
// The document text; texture paths below `baseDir` are written relative to it.
std::string SceneDocumentText(Scene& scene, const std::string& baseDir);
