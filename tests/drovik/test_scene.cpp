/*
 * Fills host scenes with meshes, helpers, bones, skins and materials, and combines them into one
 * tagged character. A MeshSpec becomes a host mesh on a new node; AddSkin then wraps the object
 * that node already holds, so the mesh has to come first. Bones are made before the skin that
 * refers to them by index. AddCharacter follows this order and finally writes the skeleton file
 * that matches its bones.
 */
#include "test_scene.h"

namespace drovik_test {

MeshSpec Triangle() {
    MeshSpec mesh;
    mesh.vertices = {{0.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f}};
    mesh.faces = {{0, 1, 2}};
    mesh.uvs = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    return mesh;
}

MeshSpec Quad() {
    MeshSpec mesh;
    mesh.vertices = {
        {0.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f}, {100.0f, 100.0f, 0.0f}};
    // Both faces wind the same way, so they run along the shared edge in opposite directions (1 to
    // 2, then 2 to 1) and their normals agree.
    mesh.faces = {{0, 1, 2}, {2, 1, 3}};
    Point3 uv[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The four vertex UVs are spread over six corners in face order: uv 0, 1, 2 for the first face
    // and 2, 1, 3 for the second.
    for (const auto& face : mesh.faces)
        for (int c = 0; c < 3; ++c)
            mesh.uvs.push_back(uv[face[c]]);
    return mesh;
}

namespace {

// Fills map channel `channel` with one map vertex per face corner.
void SetCornerMap(Mesh& mesh, int channel, const std::vector<Point3>& values) {
    // The channel has to be switched on before it can be sized and filled.
    mesh.setMapSupport(channel, TRUE);
    mesh.setNumMapVerts(channel, static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        mesh.mapVerts(channel)[i] = values[i];
    // Face f takes the map vertices 3f to 3f + 2, so face 1 takes 3, 4 and 5. The values must
    // therefore come in face order, three for each face.
    for (int f = 0; f < mesh.getNumFaces(); ++f)
        mesh.mapFaces(channel)[f].setTVerts(3 * f, 3 * f + 1, 3 * f + 2);
}

} // namespace

INode* AddMeshNode(Scene& scene, const char* name, const MeshSpec& shape, const char* props,
                   INode* parent) {
    auto* object = scene.Create<TriObject>();
    Mesh& mesh = object->GetMesh();
    mesh.setNumVerts(static_cast<int>(shape.vertices.size()));
    for (size_t v = 0; v < shape.vertices.size(); ++v)
        mesh.setVert(static_cast<int>(v), shape.vertices[v]);
    mesh.setNumFaces(static_cast<int>(shape.faces.size()));
    for (size_t f = 0; f < shape.faces.size(); ++f) {
        Face& face = mesh.faces[f];
        face.setVerts(shape.faces[f][0], shape.faces[f][1], shape.faces[f][2]);
        // Smoothing and material ids are either empty or hold one entry per face; a shorter list
        // would be read past its end.
        face.setSmGroup(shape.smoothing.empty() ? 1 : shape.smoothing[f]);
        face.setMatID(static_cast<MtlID>(shape.materialIds.empty() ? 0 : shape.materialIds[f]));
    }
    // The channels are filled after the faces are set, since SetCornerMap goes by the face count.
    // Channel 1 holds texture coordinates and channel 0 vertex colours.
    if (!shape.uvs.empty())
        SetCornerMap(mesh, 1, shape.uvs);
    if (!shape.colours.empty())
        SetCornerMap(mesh, 0, shape.colours);
    INode* node = scene.CreateNode(name, parent);
    node->SetObjectRef(object);
    node->SetUserPropBuffer(props);
    return node;
}

INode* AddPointNode(Scene& scene, const char* name, const char* props, const Point3& position,
                    INode* parent) {
    INode* node = scene.CreateNode(name, parent);
    node->SetObjectRef(scene.Create<HelperObject>());
    node->SetUserPropBuffer(props);
    node->SetNodeTM(0, TransMatrix(position));
    return node;
}

std::vector<INode*> AddBones(Scene& scene, const std::vector<std::string>& names,
                             const std::vector<int>& parents) {
    std::vector<INode*> bones;
    for (size_t i = 0; i < names.size(); ++i) {
        // A parent must come earlier in the list, because bones[parent] is read while the vector
        // is still growing. Parents of {-1, 0, 0} give a root with two children, where an empty
        // list gives a chain.
        int parent = parents.empty() ? static_cast<int>(i) - 1 : parents[i];
        INode* node = scene.CreateNode(names[i].c_str(), parent < 0 ? nullptr : bones[parent]);
        // The class id sets a bone apart from the plain helpers of AddPointNode.
        node->SetObjectRef(scene.Create<HelperObject>(Class_ID(BONE_OBJ_CLASS_ID, 0)));
        bones.push_back(node);
    }
    return bones;
}

SkinModifier* AddSkin(Scene& scene, INode* node, const std::vector<INode*>& bones,
                      const std::vector<std::vector<SkinWeight>>& weights) {
    auto* skin = scene.Create<SkinModifier>();
    for (INode* bone : bones)
        skin->AddBone(bone, bone->GetNodeTM(0));
    auto* data = new SkinPointData;
    data->node = node;
    // weights is indexed by vertex, and its bone indices count in the order of the AddBone calls
    // above.
    data->points = weights;
    // The derived object is built on the object the node holds now. The node is pointed to the
    // wrapper only at the end, when the skin is in place.
    auto* derived = scene.Create<DerivedObject>(node->GetObjectRef());
    derived->AddModifier(skin, data);
    skin->AttachPointData(data);
    node->SetObjectRef(derived);
    return skin;
}

StdMat* AddMaterial(Scene& scene, const char* diffuseFile, const char* normalFile) {
    auto* material = scene.Create<StdMat>("Material");
    auto* diffuse = scene.Create<BitmapTex>();
    diffuse->SetMapName(diffuseFile);
    material->SetSubTexmap(ID_DI, diffuse);
    if (normalFile) {
        auto* normal = scene.Create<BitmapTex>();
        normal->SetMapName(normalFile);
        // The normal map goes into the bump slot.
        material->SetSubTexmap(ID_BU, normal);
    }
    return material;
}

bool AddCharacter(Scene& scene, const std::string& skeletonPath) {
    std::vector<INode*> bones = AddBones(scene, {"Hero", "spine", "ap_hand"});
    // The sphere gets no user properties; it is known only by its shape and its parent bone.
    INode* sphere = scene.CreateNode("spine_sphere", bones[1]);
    sphere->SetObjectRef(scene.Create<SphereObject>(12.0f));
    // Keys and values are in mixed case here and must be read like the lower-case tags below.
    INode* body = AddMeshNode(scene, "body", Quad(), "Type = Skin\nSkelFile = hero");
    // One list for each of the quad's four vertices, each summing to 1. Vertex 2 is split evenly
    // between Hero and spine; ap_hand carries no weight.
    AddSkin(scene, body, bones, {{{0, 1.0f}}, {{1, 1.0f}}, {{0, 0.5f}, {1, 0.5f}}, {{1, 1.0f}}});
    body->SetMtl(AddMaterial(scene, "hero_d.tga", "hero_n.tga"));
    AddMeshNode(scene, "crate", Quad(), "type = rigid\ntrans = 1");
    AddMeshNode(scene, "floor", Quad(), "type = walk");
    AddMeshNode(scene, "hull", Quad(), "type = col2");
    AddPointNode(scene, "hand_r", "type = hook", Point3(100.0f, 0.0f, 50.0f));
    AddPointNode(scene, "helm_pt", "type = helm\nflag = 3", Point3(0.0f, 0.0f, 180.0f));
    AddPointNode(scene, "hair_pt", "type = hair", Point3(0.0f, 0.0f, 170.0f));
    // Names and order repeat the AddBones list, and both sides chain the bones. The result tells
    // only whether this file was written; the scene is filled either way.
    return WriteSkeletonFile(skeletonPath, {{"Hero", {"Hero", "spine", "ap_hand"}}});
}

} // namespace drovik_test
