// The scene enumeration of an export: sorts the tagged nodes into the export's lists and
// builds the intermediate mesh of every mesh-type node the options admit.
#pragma once

#include "drovik/AutoMesh.h"
#include "drovik/jlist.h"

#include "host/sdk/interface.h"

#include <cstdint>

class Drovik;
class Drov_ProgressDialog;
class INode;

class Drov_EnumProc : public ITreeEnumProc {
public:
    // Raises without a host interface or an exporter.
    Drov_EnumProc(Interface* ip, Drovik* exporter, Drov_ProgressDialog* progress);
    ~Drov_EnumProc() override;

    // Classifies one node; always continues the enumeration.
    int callback(INode* node) override;

    Interface* ip;
    Drovik* exporter;
    Drov_ProgressDialog* progress;
    // Nodes accepted for export.
    int32_t count = 0;

    jlist<INode> allNodes;
    jlist<INode> selectedNodes;

    jdeadlylist<AutoMesh> skinMeshes;
    jdeadlylist<AutoMesh> rigidMeshes;
    jdeadlylist<AutoMesh> chunkMeshes;
    jdeadlylist<AutoMesh> skinChunkMeshes;
    jdeadlylist<AutoMesh> flameMeshes;
    jdeadlylist<AutoMesh> grassMeshes;
    jdeadlylist<AutoMesh> billboardMeshes;
    jdeadlylist<AutoMesh> walkMeshes;
    jdeadlylist<AutoMesh> col2Meshes;
    jdeadlylist<AutoMesh> col3Meshes;

    jlist<INode> hookNodes;
    jlist<INode> tileNodes;
    jlist<INode> lightNodes;
    jlist<INode> treeNodes;
    jlist<INode> particleNodes;
    jlist<INode> hairNodes;
    jlist<INode> helmNodes;

private:
    void Classify(INode* node);
};
