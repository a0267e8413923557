// Meshes of the glTF conversion: vertex channels, primitives per material group, skins over
// the bound skeleton's bones, and morph targets.
#include "kovalt2/gltf/gltf_convert.h"
#include "kovalt2/lib/kovalt2_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv2 {

namespace {

using kovalt2::mesh;
using kovalt2::vertex_data;

// Applies `convert` to every `stride`-th triple of values.
template <class Convert>
void ConvertAll(std::vector<float>& values, size_t stride, Convert convert) {
    // The bound asks for three remaining values, not a full stride. With a stride of 4, the fourth
    // value of each group is left as it was, which keeps a tangent's w out of the axis conversion.
    for (size_t i = 0; i + 3 <= values.size(); i += stride) {
        convert(&values[i]);
    }
}

// A vertex channel read through the layout, `elements` floats per vertex (missing elements 0).
bool ReadChannel(const vertex_data& data, const char* name, uint32_t elements,
                 std::vector<float>* out) {
    const kovalt2::TypeDefinition* type = data.VertexType;
    // On false `out` is left untouched, so a caller has to test the result before using a vector
    // it has filled earlier.
    if (!type || !data.Vertices || data.VertexCount <= 0 || !type->FindMember(name)) {
        return false;
    }
    out->assign(size_t(data.VertexCount) * elements, 0.0f);
    const auto* bytes = static_cast<const uint8_t*>(data.Vertices);
    for (int v = 0; v < data.VertexCount; ++v) {
        // Vertices lie one native record size apart, and the member is located by name within each
        // record, so the channel's position in the layout does not matter.
        kovalt2::Record vertex(type, bytes + size_t(v) * type->nativeSize);
        kovalt2::MemberValue member = vertex.Member(name);
        // Extra stored elements are cut off and absent ones keep the 0 from the assign: a
        // 2-element member read as 3 gives (x, y, 0).
        uint32_t count = std::min(elements, member.ElementCount());
        for (uint32_t e = 0; e < count; ++e) {
            (*out)[size_t(v) * elements + e] = float(member.Real(e));
        }
    }
    return true;
}

// Scales three floats to unit length in place. On false they are left as they were, so the caller
// decides on a replacement.
bool Normalise(float* v) {
    double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    // Written as a negated comparison so that a NaN length is rejected along with a tiny one.
    if (!(length > 1e-12) || !std::isfinite(length)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        v[i] = float(v[i] / length);
    }
    return true;
}

// Unit normals; a zero normal points up, since glTF takes only unit vectors.
void NormaliseAll(std::vector<float>& normals) {
    for (size_t i = 0; i + 3 <= normals.size(); i += 3) {
        if (!Normalise(&normals[i])) {
            normals[i] = 0, normals[i + 1] = 1, normals[i + 2] = 0;
        }
    }
}

// glTF tangents carry the handedness of the binormal in w.
bool BuildTangents(const vertex_data& data, const std::vector<float>& normals,
                   std::vector<float>* out) {
    std::vector<float> tangents, binormals;
    // Normals are required because the handedness is measured against the cross product of normal
    // and tangent.
    if (normals.empty() || !ReadChannel(data, "Tangent", 3, &tangents)) {
        return false;
    }
    // The second name is tried only when the first is absent. With neither, every w stays 1.
    bool haveBinormals = ReadChannel(data, "Binormal", 3, &binormals) ||
                         ReadChannel(data, "TangentBinormalCross", 3, &binormals);
    out->assign(size_t(data.VertexCount) * 4, 0.0f);
    for (int v = 0; v < data.VertexCount; ++v) {
        float* t = &tangents[size_t(v) * 3];
        if (!Normalise(t)) {
            // One tangent without a direction drops the channel for the whole mesh, as the caller
            // writes tangents only on true.
            return false;
        }
        float w = 1.0f;
        if (haveBinormals) {
            const float* n = &normals[size_t(v) * 3];
            const float* b = &binormals[size_t(v) * 3];
            float cross[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2],
                              n[0] * t[1] - n[1] * t[0]};
            // The sign tells whether the stored binormal agrees with normal x tangent. For normal
            // (0, 0, 1) and tangent (1, 0, 0) the cross product is (0, 1, 0), so a binormal of (0,
            // -1, 0) gives a dot product of -1 and w = -1.
            w = cross[0] * b[0] + cross[1] * b[1] + cross[2] * b[2] < 0 ? -1.0f : 1.0f;
        }
        std::memcpy(&(*out)[size_t(v) * 4], t, 3 * sizeof(float));
        (*out)[size_t(v) * 4 + 3] = w;
    }
    return true;
}

// Takes the 32-bit indices when there are some, else the 16-bit ones. An empty result still counts
// as valid, so the caller has to test for emptiness separately.
std::vector<uint32_t> TriangleIndices(const kovalt2::tri_topology& topology, int vertexCount,
                                      bool* valid) {
    std::vector<uint32_t> indices;
    if (topology.Indices && topology.IndexCount > 0) {
        indices.assign(topology.Indices, topology.Indices + topology.IndexCount);
    } else if (topology.Indices16 && topology.Index16Count > 0) {
        for (int i = 0; i < topology.Index16Count; ++i) {
            // Going through uint16_t keeps an index such as 40000 from being sign-extended,
            // whatever the signedness of the stored type.
            indices.push_back(uint16_t(topology.Indices16[i]));
        }
    }
    // Drops a trailing partial triangle: 8 indices become 6.
    indices.resize(indices.size() / 3 * 3);
    *valid = std::all_of(indices.begin(), indices.end(),
                         [&](uint32_t i) { return i < uint32_t(vertexCount); });
    return indices;
}

// The skin of a mesh over its model's skeleton: one joint per distinct bound bone.
struct skin_binding {
    // Stays -1 when the mesh has no skin, and ConvertMesh passes that value straight on to the
    // node.
    int Skin = -1;
    std::vector<int> JointOfBinding; // by bone binding
};

// Bindings and joints are numbered separately, since glTF wants each joint node listed once while
// a mesh may bind a bone repeatedly. Bindings to bones A, B, A give two joints and a
// JointOfBinding of 0, 1, 0.
skin_binding BuildSkin(gltf_conversion& c, const mesh& m, const converted_model& model) {
    skin_binding result;
    const kovalt2::skeleton* skeleton = model.Model->Skeleton;
    if (!skeleton || m.BoneBindingCount <= 0 || !m.BoneBindings) {
        return result;
    }
    tinygltf::Skin skin;
    skin.name = m.Name ? m.Name : "";
    std::vector<float> inverseBinds;
    std::vector<int> jointOfBone(size_t(skeleton->BoneCount), -1);
    for (int i = 0; i < m.BoneBindingCount; ++i) {
        int bone = FindBone(*skeleton, m.BoneBindings[i].BoneName);
        if (bone < 0) {
            c.Warn(std::string("mesh ") + skin.name + ": bone " +
                   (m.BoneBindings[i].BoneName ? m.BoneBindings[i].BoneName : "(null)") +
                   " is not in the skeleton; its vertices follow the first bone");
            bone = 0;
        }
        if (jointOfBone[size_t(bone)] < 0) {
            // The joint number is the list's size before the push. The joint's matrix is appended
            // in the same branch, which keeps joints and inverse binds in the same order, as glTF
            // pairs them by position.
            jointOfBone[size_t(bone)] = int(skin.joints.size());
            skin.joints.push_back(model.BoneNodes[size_t(bone)]);
            // The stored inverse world matrix is for row vectors, which is the column-major
            // layout of glTF's matrix for column vectors.
            const float* matrix = skeleton->Bones[bone].InverseWorldTransform;
            inverseBinds.insert(inverseBinds.end(), matrix, matrix + 16);
            // glTF takes the inverse bind in its own axes, and only (0, 0, 0, 1) in the
            // fourth row, where the stored matrix may hold rounding.
            c.Axes.ConjugateMatrix(&inverseBinds[inverseBinds.size() - 16]);
        }
        // Runs for repeated bones too, so that the list has one entry per binding and the
        // vertices' stored bone indices can be looked up in it directly.
        result.JointOfBinding.push_back(jointOfBone[size_t(bone)]);
    }
    skin.inverseBindMatrices = c.Document.AddFloats(inverseBinds, 16, false);
    skin.skeleton = model.Node;
    c.Document.Model().skins.push_back(skin);
    result.Skin = int(c.Document.Model().skins.size() - 1);
    return result;
}

// JOINTS_n and WEIGHTS_n sets of four influences each; without stored weights every vertex
// follows the first binding.
void AddSkinAttributes(gltf_conversion& c, const vertex_data& data, const skin_binding& skin,
                       std::map<std::string, int>& attributes) {
    size_t vertices = size_t(data.VertexCount);
    std::vector<float> weights, indices;
    uint32_t slots = 1;
    if (const kovalt2::TypeDefinition* type = data.VertexType) {
        if (const kovalt2::MemberDefinition* member = type->FindMember("BoneWeights")) {
            // The slot count comes from the layout, so a vertex format with more than four
            // influences is carried over whole.
            slots = member->ElementCount();
        }
    }
    // Both channels are needed. If either is missing, each vertex gets weight 1 in slot 0 and
    // binding 0.
    bool weighted = ReadChannel(data, "BoneWeights", slots, &weights) &&
                    ReadChannel(data, "BoneIndices", slots, &indices);
    // Rounds up to whole sets of four: 4 slots make one set, 6 make two, with the unused places
    // left at joint 0 and weight 0.
    uint32_t sets = (slots + 3) / 4;
    std::vector<std::vector<uint16_t>> joints(sets, std::vector<uint16_t>(vertices * 4, 0));
    std::vector<std::vector<float>> setWeights(sets, std::vector<float>(vertices * 4, 0.0f));
    for (size_t v = 0; v < vertices; ++v) {
        // Negative weights count as 0 in both the sum and the division, so stored weights of 2, 1,
        // 1, 0 are written as 0.5, 0.25, 0.25, 0.
        double total = 0;
        for (uint32_t s = 0; s < slots; ++s) {
            total += weighted ? std::max(0.0f, weights[v * slots + s]) : (s == 0 ? 1.0 : 0.0);
        }
        for (uint32_t s = 0; s < slots; ++s) {
            double weight = weighted ? std::max(0.0f, weights[v * slots + s]) : (s == 0 ? 1 : 0);
            size_t binding = weighted ? size_t(std::max(0.0f, indices[v * slots + s])) : 0;
            // Avoids dividing by zero. In a weighted mesh the binding still comes from the index
            // stored in slot 0, so it is not necessarily binding 0.
            if (total <= 0) {
                weight = s == 0 ? 1.0 : 0.0; // an unweighted vertex follows the first bone
            } else {
                weight /= total;
            }
            // A skipped influence keeps joint 0 with weight 0, so indices stored in unused slots
            // never reach the output.
            if (weight <= 0 || binding >= skin.JointOfBinding.size()) {
                continue;
            }
            // Slot 5, for example, lands in set 1 at component 1. The stored number is a binding
            // and has to be translated to a joint here.
            joints[s / 4][v * 4 + s % 4] = uint16_t(skin.JointOfBinding[binding]);
            setWeights[s / 4][v * 4 + s % 4] = float(weight);
        }
    }
    for (uint32_t s = 0; s < sets; ++s) {
        attributes["JOINTS_" + std::to_string(s)] = c.Document.AddJoints(joints[s]);
        attributes["WEIGHTS_" + std::to_string(s)] =
            c.Document.AddFloats(setWeights[s], 4, false, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
}

// The vertex channels of a mesh in glTF's axes; `positions` gets the file's positions.
std::map<std::string, int> VertexAttributes(gltf_conversion& c, const vertex_data& data,
                                            std::vector<float>* positions) {
    const file_axes& axes = c.Axes;
    auto point = [&](float* p) { axes.Point(p); };
    auto direction = [&](float* d) { axes.Direction(d); };
    std::map<std::string, int> attributes;
    constexpr int kArray = TINYGLTF_TARGET_ARRAY_BUFFER;
    ReadChannel(data, "Position", 3, positions);
    // The conversion works on a copy because the caller passes `positions` on to the morph
    // targets, which subtract it from positions still in the file's axes.
    std::vector<float> placed = *positions;
    ConvertAll(placed, 3, point);
    // glTF requires minimum and maximum on POSITION, so this is the one vertex channel here that
    // asks for bounds.
    attributes["POSITION"] = c.Document.AddFloats(placed, 3, true, kArray);
    std::vector<float> normals, tangents, channel;
    if (ReadChannel(data, "Normal", 3, &normals)) {
        NormaliseAll(normals);
        // Tangents are built before the normals are converted, as the handedness must be worked
        // out from a normal, tangent and binormal in the same axes.
        if (BuildTangents(data, normals, &tangents)) {
            ConvertAll(tangents, 4, direction);
            for (size_t i = 0; i + 4 <= tangents.size(); i += 4) {
                Normalise(&tangents[i]);
                // A mirroring change of axes reverses the cross product of normal and tangent, so
                // w has to change sign to keep the binormal on its proper side.
                tangents[i + 3] *= axes.Mirrored() ? -1.0f : 1.0f;
            }
            attributes["TANGENT"] = c.Document.AddFloats(tangents, 4, false, kArray);
        }
        ConvertAll(normals, 3, direction);
        // Repeated after the conversion so that the written normals are of unit length in the new
        // axes as well.
        NormaliseAll(normals);
        attributes["NORMAL"] = c.Document.AddFloats(normals, 3, false, kArray);
    }
    for (int set = 0; set < 2; ++set) {
        std::string name = "TextureCoordinates" + std::to_string(set);
        if (ReadChannel(data, name.c_str(), 2, &channel)) {
            // The file's texture rows run bottom up, glTF's top down.
            for (size_t i = 1; i < channel.size(); i += 2) {
                // A coordinate of 0.25 from the bottom becomes 0.75 from the top.
                channel[i] = 1.0f - channel[i];
            }
            attributes["TEXCOORD_" + std::to_string(set)] =
                c.Document.AddFloats(channel, 2, false, kArray);
        }
    }
    if (ReadChannel(data, "DiffuseColor0", 4, &channel)) {
        // The lookup cannot come back null here, as ReadChannel has just found the same member.
        uint32_t elements = data.VertexType->FindMember("DiffuseColor0")->ElementCount();
        for (size_t i = 0; i < channel.size(); ++i) {
            // A colour stored with three elements was filled up with 0 by ReadChannel, which would
            // make it fully transparent, so its alpha is set to 1. Stored values are held to the
            // range 0 to 1.
            channel[i] = elements < 4 && i % 4 == 3 ? 1.0f : std::clamp(channel[i], 0.0f, 1.0f);
        }
        attributes["COLOR_0"] = c.Document.AddFloats(channel, 4, false, kArray);
    }
    return attributes;
}

// Morph targets as glTF wants them: displacements from the base vertices.
void AddMorphTargets(gltf_conversion& c, const mesh& m, const std::vector<float>& base,
                     tinygltf::Mesh& out, std::vector<std::map<std::string, int>>* targets) {
    for (int t = 0; t < m.MorphTargetCount && m.MorphTargets; ++t) {
        const vertex_data* data = m.MorphTargets[t].VertexData;
        std::vector<float> positions;
        // Displacements pair up with base vertices by index, so a target with a different vertex
        // count, or without positions, is left out.
        if (!data || data->VertexCount != m.PrimaryVertexData->VertexCount ||
            !ReadChannel(*data, "Position", 3, &positions)) {
            continue;
        }
        for (size_t i = 0; i < positions.size(); ++i) {
            // Both sides are still in the file's axes; the difference is converted afterwards.
            positions[i] -= base[i];
        }
        // A difference between two points has no origin, hence Displacement and not the Point used
        // for the base positions.
        ConvertAll(positions, 3, [&](float* d) { c.Axes.Displacement(d); });
        targets->push_back(
            {{"POSITION", c.Document.AddFloats(positions, 3, true, TINYGLTF_TARGET_ARRAY_BUFFER)}});
        // Grows together with `targets`, so that the mesh has one default weight per target; 0
        // leaves the base shape showing.
        out.weights.push_back(0.0);
    }
}

// Writes one mesh and one node for it. `model` is null for a mesh that no converted model binds,
// which is then written without a skin.
void ConvertMesh(gltf_conversion& c, const mesh& m, const converted_model* model) {
    const vertex_data* data = m.PrimaryVertexData;
    const kovalt2::tri_topology* topology = m.PrimaryTopology;
    std::string name = m.Name ? m.Name : "mesh";
    if (!data || !topology || data->VertexCount <= 0) {
        return; // a mesh kept by name only
    }
    bool valid = true;
    std::vector<uint32_t> indices = TriangleIndices(*topology, data->VertexCount, &valid);
    // Tested before anything is added to the document, so a rejected mesh leaves no unused
    // accessors or skin behind.
    if (!valid || indices.empty()) {
        c.Warn("mesh " + name + (valid ? " has no triangles" : " indexes past its vertices") +
               "; left out");
        return;
    }
    tinygltf::Mesh out;
    out.name = name;
    skin_binding skin;
    if (model) {
        skin = BuildSkin(c, m, *model);
    }
    std::vector<float> positions;
    std::map<std::string, int> attributes = VertexAttributes(c, *data, &positions);
    if (skin.Skin >= 0) {
        AddSkinAttributes(c, *data, skin, attributes);
    }
    std::vector<std::map<std::string, int>> targets;
    AddMorphTargets(c, m, positions, out, &targets);
    // One primitive per material group; triangles outside every group form one more.
    std::vector<std::pair<int, std::vector<uint32_t>>> groups;
    uint32_t triangles = uint32_t(indices.size() / 3);
    // Marks the triangles already handed out, so that each is drawn once even when groups overlap.
    // With groups covering triangles 0-3 and 2-5, the second one receives only 4 and 5.
    std::vector<bool> grouped(triangles, false);
    for (int g = 0; g < topology->GroupCount && topology->Groups; ++g) {
        const kovalt2::tri_material_group& group = topology->Groups[g];
        std::vector<uint32_t> part;
        // The sum is taken in 64 bits so that a large first triangle plus count cannot overflow;
        // triangles outside the mesh are then skipped one by one.
        for (int64_t t = group.TriFirst; t < int64_t(group.TriFirst) + group.TriCount; ++t) {
            if (t >= 0 && t < triangles && !grouped[size_t(t)]) {
                grouped[size_t(t)] = true;
                part.insert(part.end(), &indices[size_t(t) * 3], &indices[size_t(t) * 3] + 3);
            }
        }
        groups.emplace_back(group.MaterialIndex, std::move(part));
    }
    std::vector<uint32_t> rest;
    for (uint32_t t = 0; t < triangles; ++t) {
        if (!grouped[t]) {
            rest.insert(rest.end(), &indices[size_t(t) * 3], &indices[size_t(t) * 3] + 3);
        }
    }
    // Material index -1 fails the range test below, so these triangles get no material.
    groups.emplace_back(-1, std::move(rest));
    for (auto& [materialIndex, part] : groups) {
        // A group can end up empty when its triangles were out of range or already taken, and glTF
        // allows no accessor without elements.
        if (part.empty()) {
            continue;
        }
        tinygltf::Primitive primitive;
        // The primitives share the same vertex accessors and morph targets and differ only in
        // their indices, so the vertex data is stored once per mesh.
        primitive.attributes = attributes;
        primitive.indices = c.Document.AddIndices(part);
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        primitive.targets = targets;
        // An index outside the mesh's bindings leaves the primitive without a material, which glTF
        // draws with its default one.
        if (materialIndex >= 0 && materialIndex < m.MaterialBindingCount && m.MaterialBindings) {
            primitive.material = ConvertMaterial(c, m.MaterialBindings[materialIndex].Material);
        }
        out.primitives.push_back(std::move(primitive));
    }
    tinygltf::Model& document = c.Document.Model();
    document.meshes.push_back(std::move(out));
    tinygltf::Node node;
    node.name = name;
    node.mesh = int(document.meshes.size() - 1);
    node.skin = skin.Skin;
    document.nodes.push_back(std::move(node));
    // Goes directly into the first scene's node list, so that scene must exist before meshes are
    // converted.
    int index = int(document.nodes.size() - 1);
    // Vertices are in the scene's space: every mesh node sits at the top, where no parent
    // transform is ignored for skinned meshes.
    document.scenes[0].nodes.push_back(index);
}

} // namespace

void ConvertMeshes(gltf_conversion& c) {
    const kovalt2::file_info& info = c.Info;
    // Maps each mesh to the model that binds it; emplace keeps the first when several do. The
    // values point into Models, which therefore must be filled beforehand and must not grow while
    // the meshes are converted.
    std::map<const mesh*, const converted_model*> owner;
    for (const converted_model& model : c.Models) {
        for (int b = 0; b < model.Model->MeshBindingCount && model.Model->MeshBindings; ++b) {
            owner.emplace(model.Model->MeshBindings[b].Mesh, &model);
        }
    }
    for (int i = 0; i < info.MeshCount && info.Meshes; ++i) {
        const mesh* m = info.Meshes[i];
        auto found = owner.find(m);
        // With a single model selected, meshes that no converted model binds are skipped. With all
        // models converted, they are kept and written unskinned.
        if (!m || (c.Options.Model >= 0 && found == owner.end())) {
            continue;
        }
        ConvertMesh(c, *m, found == owner.end() ? nullptr : found->second);
    }
}

} // namespace kv2
