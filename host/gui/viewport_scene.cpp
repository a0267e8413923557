#include "host/gui/viewport_scene.h"

#include "host/scene/scene.h"
#include "host/sdk/max.h"

#include <algorithm>

namespace {
const Color kNoMaterial(0.62f, 0.66f, 0.72f);

// The object's triangle mesh at time t, or null. `owned` keeps a converted copy alive.
Mesh* MeshOf(INode* node, TimeValue t, Object*& owned) {
    owned = nullptr;
    Object* obj = node->EvalWorldState(t).obj;
    if (!obj || obj->SuperClassID() != GEOMOBJECT_CLASS_ID)
        return nullptr;
    if (auto* tri = dynamic_cast<TriObject*>(obj))
        return &tri->mesh;
    if (!obj->CanConvertToType(TriObjectClassID()))
        return nullptr;
    auto* converted = dynamic_cast<TriObject*>(obj->ConvertToType(t, TriObjectClassID()));
    if (!converted)
        return nullptr;
    if (converted != obj)
        owned = converted;
    return &converted->mesh;
}

Color FaceColour(const Mtl* mtl, MtlID id) {
    if (!mtl)
        return kNoMaterial;
    if (mtl->NumSubMtls() > 0) {
        const Mtl* sub = mtl->GetSubMtl(int(id % MtlID(mtl->NumSubMtls())));
        return sub ? sub->GetDiffuse() : kNoMaterial;
    }
    return mtl->GetDiffuse();
}

void AddMesh(ViewportScene& view, int index, const Mesh& mesh, const Matrix3& tm, const Mtl* mtl) {
    int vertexCount = mesh.getNumVerts();
    for (const Face& face : mesh.faces) {
        ViewportTriangle triangle;
        bool valid = true;
        for (int c = 0; c < 3; ++c) {
            DWORD v = face.getVert(c);
            if (v >= DWORD(vertexCount)) {
                valid = false;
                break;
            }
            triangle.corner[c] = mesh.getVert(int(v)) * tm;
            view.bounds += triangle.corner[c];
        }
        if (!valid)
            continue;
        triangle.colour = FaceColour(mtl, face.getMatID());
        triangle.node = index;
        view.triangles.push_back(triangle);
    }
}
} // namespace

int ViewportScene::IndexOf(const INode* node) const {
    auto found = std::find(nodes.begin(), nodes.end(), node);
    return found == nodes.end() ? -1 : int(found - nodes.begin());
}

Box3 ViewportScene::BoundsOf(const std::vector<INode*>& of) const {
    std::vector<bool> wanted(nodes.size(), false);
    for (INode* node : of) {
        int index = IndexOf(node);
        if (index >= 0)
            wanted[std::size_t(index)] = true;
    }
    Box3 box;
    for (const ViewportTriangle& triangle : triangles) {
        if (wanted[std::size_t(triangle.node)])
            for (const Point3& corner : triangle.corner)
                box += corner;
    }
    for (std::size_t m = 0; m < markers.size(); ++m) {
        if (wanted[std::size_t(markers[m])])
            box += markerPositions[m];
    }
    return box;
}

ViewportScene CollectViewportScene(Scene& scene, TimeValue t) {
    ViewportScene view;
    for (INode* node : scene.Nodes()) {
        int index = int(view.nodes.size());
        view.nodes.push_back(node);
        Object* owned = nullptr;
        Mesh* mesh = MeshOf(node, t, owned);
        if (mesh && mesh->getNumFaces() > 0) {
            AddMesh(view, index, *mesh, node->GetObjectTM(t), node->GetMtl());
        } else {
            view.markers.push_back(index);
            view.markerPositions.push_back(node->GetNodeTM(t).GetTrans());
        }
        if (owned)
            owned->DeleteThis();
    }
    if (view.bounds.IsEmpty()) {
        for (const Point3& p : view.markerPositions)
            view.bounds += p;
    }
    return view;
}
