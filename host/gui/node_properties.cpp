/*
 * Turns a node into label and value texts for a property list, and carries its user properties to
 * and from one editable text. NodeProperties writes name, parent and transform itself, then passes
 * the same list to AddObject and AddMaterials, so call order is display order. The user property
 * pair is separate: reading drops carriage returns, writing puts them back.
 */
#include "host/gui/node_properties.h"

#include "host/gui/scene_tree.h"
#include "host/sdk/max.h"

#include <cmath>
#include <cstdio>

namespace {
std::string Triple(const Point3& p) {
    char text[96];
    std::snprintf(text, sizeof text, "%.3f, %.3f, %.3f", p.x, p.y, p.z);
    return text;
}

std::string RotationText(const Quat& q) {
    // The angle is twice the arc cosine of |w|. The absolute value makes q and -q, the same
    // rotation, give one answer from 0 to 180 degrees, and fmin keeps a w rounded above 1 from
    // yielding NaN. A w of 0.7071 gives 90.0 degrees.
    float angle = 2.0f * std::acos(std::fmin(std::fabs(q.w), 1.0f)) * 180.0f / 3.14159265f;
    char text[96];
    std::snprintf(text, sizeof text, "%.3f, %.3f, %.3f, %.3f (%.1f degrees)", q.x, q.y, q.z, q.w,
                  angle);
    return text;
}

void AddMaterials(PropertyList& list, const Mtl* mtl) {
    if (!mtl) {
        list.emplace_back("Material", "none");
        return;
    }
    list.emplace_back("Material", mtl->GetName().str());
    for (int i = 0; i < mtl->NumSubMtls(); ++i) {
        const Mtl* sub = mtl->GetSubMtl(i);
        list.emplace_back("  Sub-material " + std::to_string(i + 1),
                          sub ? sub->GetName().str() : "none");
    }
}

void AddObject(PropertyList& list, INode* node) {
    list.emplace_back("Object", ObjectKindName(node));
    Object* obj = node->GetObjectRef();
    if (auto* derived = dynamic_cast<DerivedObject*>(obj)) {
        for (int i = 0; i < derived->NumModifiers(); ++i) {
            Modifier* mod = derived->GetModifier(i);
            list.emplace_back("  Modifier " + std::to_string(i + 1),
                              mod ? mod->GetName().str() : "none");
        }
        // From here obj is the object under the modifiers, so the counts below are those of the
        // unmodified mesh.
        obj = derived->GetObjRef();
    }
    if (auto* tri = dynamic_cast<TriObject*>(obj)) {
        list.emplace_back("  Vertices", std::to_string(tri->mesh.getNumVerts()));
        list.emplace_back("  Faces", std::to_string(tri->mesh.getNumFaces()));
    }
}
} // namespace

PropertyList NodeProperties(INode* node, TimeValue t) {
    PropertyList list;
    if (!node)
        return list;
    list.emplace_back("Name", node->GetName());
    INode* parent = node->GetParentNode();
    list.emplace_back("Parent",
                      parent && !parent->IsRootNode() ? parent->GetName() : "(scene root)");
    Point3 position, scale;
    Quat rotation;
    // Multiplying by the inverse of the parent's matrix leaves the transform relative to the
    // parent: at x = 15 under an unrotated, unscaled parent at x = 10, the position reads 5.000.
    DecomposeMatrix(node->GetNodeTM(t) * Inverse(node->GetParentTM(t)), position, rotation, scale);
    list.emplace_back("Position", Triple(position));
    list.emplace_back("Rotation", RotationText(rotation));
    list.emplace_back("Scale", Triple(scale));
    AddObject(list, node);
    AddMaterials(list, node->GetMtl());
    return list;
}

std::string UserPropertiesText(INode* node) {
    MSTR buffer;
    node->GetUserPropBuffer(buffer);
    std::string text;
    for (char c : std::string(buffer.str()))
        if (c != '\r')
            text += c;
    return text;
}

void SetUserPropertiesText(INode* node, const std::string& text) {
    std::string stored;
    for (char c : text) {
        // Existing carriage returns are dropped before new ones are added, so "a\nb" and "a\r\nb"
        // are both stored as "a\r\nb" and repeated edits never double them.
        if (c == '\r')
            continue;
        if (c == '\n')
            stored += '\r';
        stored += c;
    }
    node->SetUserPropBuffer(MSTR(stored));
}
