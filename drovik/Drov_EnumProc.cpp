/*
 * Sorts the scene's nodes into the lists an export works from. The host's tree enumeration hands
 * callback one node at a time; callback records it, applies the selection filter, evaluates it and
 * passes it to Classify, which files the node or a new AutoMesh by type tag. The exporter's
 * options are read afresh for each node, so they must not change during the enumeration.
 */
#include "drovik/Drov_EnumProc.h"

#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_Format.h"
#include "drovik/Drov_Progress.h"
#include "drovik/Drov_Tags.h"
#include "drovik/Drovik.h"

#include "host/sdk/inode.h"

// progress may be null, and callback tests for that; the other two pointers are required.
Drov_EnumProc::Drov_EnumProc(Interface* ip, Drovik* exporter, Drov_ProgressDialog* progress)
    : ip(ip), exporter(exporter), progress(progress) {
    if (!ip)
        throw DrovikException("Can't find Interface", "Drov_EnumProc::Drov_EnumProc",
                              "Drov_EnumProc", 47);
    if (!exporter)
        throw DrovikException("Can't find Drovik", "Drov_EnumProc::Drov_EnumProc", "Drov_EnumProc",
                              50);
}

Drov_EnumProc::~Drov_EnumProc() = default;

int Drov_EnumProc::callback(INode* node) {
    // Declared outside the try so the catch-all can name it; it is still empty when the failure
    // came before the tag was read.
    std::string type;
    try {
        if (progress) {
            progress->SetLine2(std::string("Node: ") + node->GetName());
            progress->SetLine3("");
        }
        allNodes.Add(node);
        // With exportSelected an unselected node stays in allNodes but is neither evaluated nor
        // classified; its children are still visited.
        if (node->Selected())
            selectedNodes.Add(node);
        else if (exporter->exportSelected)
            return TREE_CONTINUE;
        node->EvalWorldState(0);
        LowercaseUserProps(node);
        type = GetRHUNType(node);
        Classify(node);
    } catch (const DrovikException& failure) {
        // Subclasses travel on as their common part.
        throw DrovikException(failure);
    } catch (...) {
        throw DrovikException(Drov_Format("Enumeration error (type = %s)", type.c_str()).c_str(),
                              "Drov_EnumProc::callback", "Drov_EnumProc", 184, node);
    }
    return TREE_CONTINUE;
}

void Drov_EnumProc::Classify(INode* node) {
    const std::string type = GetRHUNType(node);
    const Drovik& options = *exporter;
    if (type == "skin" && options.exportSkins) {
        skinMeshes.Add(new AutoMesh(node, 0, 0));
    } else if (type == "rigid" && options.exportRigid) {
        rigidMeshes.Add(new AutoMesh(node, 0, 0));
    } else if (type == "hook" && options.exportHooks) {
        hookNodes.Add(node);
    } else if (type == "walk" || type == "surface") {
        // Unlike the other kinds, this one has no option that switches it off.
        walkMeshes.Add(new AutoMesh(node, 1, 0));
    } else if (type == "col2" && options.exportCollisions) {
        col2Meshes.Add(new AutoMesh(node, 0, 0));
    } else if (type == "col3" && options.exportCollisions) {
        col3Meshes.Add(new AutoMesh(node, 0, 0));
    } else if (type == "helm" && options.exportHelms) {
        helmNodes.Add(node);
    } else if (type == "hair" && options.exportHair) {
        hairNodes.Add(node);
    } else {
        // Untagged nodes, unknown types and kinds switched off by their option end here uncounted.
        return;
    }
    ++count;
}
