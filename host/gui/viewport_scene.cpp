/*
 * Flattens a scene at one moment into lists of world-space triangles and pivot markers.
 * CollectViewportScene walks the nodes; MeshOf finds a node's triangle mesh, AddMesh places its
 * vertices through WorldVertices and colours its faces, and a node without faces becomes a marker.
 * Triangles and markers refer to nodes by their index in the view's node list, which IndexOf and
 * BoundsOf rely on. A mesh converted for this pass is released as soon as its faces are copied, so
 * the view keeps no pointer into it.
 */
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
    // A conversion may hand back the object itself, which belongs to the scene. Only a different
    // object is passed on for the caller to delete.
    if (converted != obj)
        owned = converted;
    return &converted->mesh;
}

Color FaceColour(const Mtl* mtl, MtlID id) {
    if (!mtl)
        return kNoMaterial;
    if (mtl->NumSubMtls() > 0) {
        // Material ids beyond the last slot wrap round: id 5 with three sub-materials picks slot
        // 2.
        const Mtl* sub = mtl->GetSubMtl(int(id % MtlID(mtl->NumSubMtls())));
        return sub ? sub->GetDiffuse() : kNoMaterial;
    }
    return mtl->GetDiffuse();
}

// The skin on the node, when it has one whose data covers every vertex of the mesh.
ISkin* SkinOf(INode* node, const Mesh& mesh, ISkinContextData*& data) {
    auto* derived = dynamic_cast<DerivedObject*>(node->GetObjectRef());
    for (int i = 0; derived && i < derived->NumModifiers(); ++i) {
        Modifier* mod = derived->GetModifier(i);
        auto* skin = mod ? static_cast<ISkin*>(mod->GetInterface(I_SKIN)) : nullptr;
        data = skin ? skin->GetContextInterface(node) : nullptr;
        // A skin whose point count differs from the mesh is passed over, because its weights are
        // looked up by vertex index.
        if (data && data->GetNumPoints() == mesh.getNumVerts())
            return skin;
    }
    return nullptr;
}

// World positions of the mesh's vertices at time t: through the skin's bones when it is
// skinned (bind pose to each bone's pose now, blended by weight), else the object transform.
std::vector<Point3> WorldVertices(INode* node, const Mesh& mesh, TimeValue t) {
    std::vector<Point3> world(mesh.verts.size());
    Matrix3 objectTM = node->GetObjectTM(t);
    ISkinContextData* data = nullptr;
    ISkin* skin = SkinOf(node, mesh, data);
    std::vector<Matrix3> boneMotion;
    Matrix3 skinInit;
    if (skin && skin->GetSkinInitTM(node, skinInit, true)) {
        for (int b = 0; b < skin->GetNumBones(); ++b) {
            INode* bone = skin->GetBone(b);
            Matrix3 boneInit;
            // A bone without a stored bind pose takes its present pose, so the product below is
            // the identity and the bone leaves its vertices in place. A null bone also gets an
            // identity entry, which keeps boneMotion aligned with the skin's bone indices.
            if (!bone || !skin->GetBoneInitTM(bone, boneInit))
                boneInit = bone ? bone->GetNodeTM(t) : Matrix3();
            boneMotion.push_back(Inverse(boneInit) * (bone ? bone->GetNodeTM(t) : Matrix3()));
        }
    } else {
        skin = nullptr;
    }
    for (std::size_t v = 0; v < world.size(); ++v) {
        const Point3& p = mesh.verts[v];
        world[v] = p * objectTM;
        if (!skin)
            continue;
        // Points are row vectors, so transforms apply left to right: mesh to bind-pose world here,
        // then out of the bone's bind pose and into its current one.
        Point3 bound = p * skinInit, sum;
        float total = 0;
        for (int i = 0; i < data->GetNumAssignedBones(int(v)); ++i) {
            int bone = data->GetAssignedBone(int(v), i);
            float weight = data->GetBoneWeight(int(v), i);
            if (bone < 0 || bone >= int(boneMotion.size()) || !(weight > 0))
                continue;
            sum = sum + (bound * boneMotion[std::size_t(bone)]) * weight;
            total += weight;
        }
        // Dividing by the weights actually used makes up for skipped or unnormalised ones: 0.5 and
        // 0.25 are scaled by 1/0.75. A vertex with no usable weight keeps the object transform.
        if (total > 0)
            world[v] = sum * (1.0f / total);
    }
    return world;
}

void AddMesh(ViewportScene& view, int index, INode* node, const Mesh& mesh, TimeValue t) {
    const Mtl* mtl = node->GetMtl();
    std::vector<Point3> world = WorldVertices(node, mesh, t);
    int vertexCount = mesh.getNumVerts();
    for (const Face& face : mesh.faces) {
        ViewportTriangle triangle;
        bool valid = true;
        for (int c = 0; c < 3; ++c) {
            DWORD v = face.getVert(c);
            // A face that names a vertex outside the mesh is dropped whole, since world has no
            // entry for it.
            if (v >= DWORD(vertexCount)) {
                valid = false;
                break;
            }
            triangle.corner[c] = world[v];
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
    // markers and markerPositions run in parallel: entry m of both describes the same node.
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
            AddMesh(view, index, node, *mesh, t);
        } else {
            view.markers.push_back(index);
            view.markerPositions.push_back(node->GetNodeTM(t).GetTrans());
        }
        // Safe only after AddMesh has copied positions and colours, because mesh points into this
        // object.
        if (owned)
            owned->DeleteThis();
    }
    // Markers count towards the bounds only when no triangle did.
    if (view.bounds.IsEmpty()) {
        for (const Point3& p : view.markerPositions)
            view.bounds += p;
    }
    return view;
}
