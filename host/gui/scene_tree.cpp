/*
 * Flattens the scene's nodes into rows for a tree view, naming each node's kind by testing the
 * type of its object. SceneTreeRows first gathers the bones of all skins, then visits the nodes
 * once, using a map from node to row to find each parent's index.
 */
#include "host/gui/scene_tree.h"

#include "host/scene/scene.h"
#include "host/sdk/max.h"

#include <map>
#include <set>

std::string ObjectKindName(INode* node) {
    Object* obj = node->GetObjectRef();
    if (auto* derived = dynamic_cast<DerivedObject*>(obj)) {
        // Any modifier counts here, not just a skin. Only a mesh gets the special name: a modified
        // sphere goes on to the tests below as its base object.
        bool skinned = derived->NumModifiers() > 0;
        obj = derived->GetObjRef();
        if (skinned && dynamic_cast<TriObject*>(obj))
            return "Mesh (modified)";
    }
    // Checked after unwrapping, so a derived object with nothing inside is also named by its
    // children.
    if (!obj)
        return node->NumberOfChildren() > 0 ? "Group" : "Empty";
    if (dynamic_cast<TriObject*>(obj))
        return "Mesh";
    if (dynamic_cast<PatchObject*>(obj))
        return "Patch";
    if (dynamic_cast<SphereObject*>(obj))
        return "Sphere";
    if (dynamic_cast<SplineShape*>(obj))
        return "Shape";
    if (dynamic_cast<GenCamera*>(obj))
        return "Camera";
    if (dynamic_cast<GenLight*>(obj))
        return "Light";
    if (dynamic_cast<TargetObject*>(obj))
        return "Target";
    if (obj->SuperClassID() == HELPER_CLASS_ID)
        return "Helper";
    return "Object";
}

bool SceneHasAnimation(Scene& scene) {
    for (INode* node : scene.Nodes()) {
        // Only the transform controller is asked; one animated node ends the search.
        if (Control* control = node->GetTMController(); control && control->IsAnimated())
            return true;
    }
    return false;
}

std::string MdbTypeTag(INode* node) {
    // "type" wins over "rhuntype", as the exporter reads them.
    MSTR value;
    if (node->GetUserPropString("type", value))
        return value.str();
    if (node->GetUserPropString("rhuntype", value))
        return value.str();
    return "";
}

namespace {
// Every node a skin modifier of the scene deforms its mesh with.
std::set<INode*> SkinBones(Scene& scene) {
    std::set<INode*> bones;
    for (INode* node : scene.Nodes()) {
        auto* derived = dynamic_cast<DerivedObject*>(node->GetObjectRef());
        for (int i = 0; derived && i < derived->NumModifiers(); ++i) {
            Modifier* mod = derived->GetModifier(i);
            auto* skin = mod ? static_cast<ISkin*>(mod->GetInterface(I_SKIN)) : nullptr;
            // The null skin test sits in the loop condition, so modifiers without the skin
            // interface are passed over.
            for (int b = 0; skin && b < skin->GetNumBones(); ++b)
                bones.insert(skin->GetBone(b));
        }
    }
    return bones;
}
} // namespace

std::vector<SceneTreeRow> SceneTreeRows(Scene& scene) {
    std::vector<SceneTreeRow> rows;
    std::map<INode*, int> rowOf;
    std::set<INode*> bones = SkinBones(scene);
    for (INode* node : scene.Nodes()) {
        SceneTreeRow row;
        row.node = node;
        INode* parent = node->GetParentNode();
        auto found = parent ? rowOf.find(parent) : rowOf.end();
        // A parent is found only if its row was already added, so the scene must list parents
        // first. A node whose parent has no row goes to the top level with -1.
        row.parent = found == rowOf.end() ? -1 : found->second;
        row.name = node->GetName();
        // Being a bone matters only for a node without an object; a mesh used as a bone stays
        // "Mesh".
        row.kind = !node->GetObjectRef() && bones.count(node) ? "Bone" : ObjectKindName(node);
        row.mdbType = MdbTypeTag(node);
        // Taken before the push, when the size equals the index this row will get.
        rowOf[node] = int(rows.size());
        rows.push_back(std::move(row));
    }
    return rows;
}
