/*
 * Drives the conversion of a loaded file into one glTF scene and turns its models and skeletons
 * into nodes. ConvertToGltf sets up the scene, checks the requested indices, then runs skeletons,
 * meshes and animations over the same gltf_conversion. The skeleton step records the node of each
 * model and bone in c.Models, and the animation step looks its targets up there, so the order
 * matters. Node indices are used as links throughout, and nodes are appended without being removed
 * or reordered.
 */
#include "kovalt2/gltf/gltf_convert.h"

#include <cmath>
#include <cstring>

namespace kv2 {

namespace {

using kovalt2::transform;

// Writes just the parts that differ from glTF's defaults. Rotation is judged by x, y and z alone,
// since (0, 0, 0, 1) and (0, 0, 0, -1) both mean no turn; scale gets a tolerance because it went
// through matrix products.
void SetTransform(const gltf_conversion& c, tinygltf::Node& node, const transform& t) {
    node_transform converted = c.Axes.Conjugate(t);
    const auto& [x, y, z] = converted.Translation;
    if (x != 0 || y != 0 || z != 0) {
        node.translation = {x, y, z};
    }
    const auto& q = converted.Rotation;
    if (q[0] != 0 || q[1] != 0 || q[2] != 0) {
        node.rotation = {q[0], q[1], q[2], q[3]};
    }
    const auto& scale = converted.Scale;
    if (std::abs(scale[0] - 1) > 1e-7 || std::abs(scale[1] - 1) > 1e-7 ||
        std::abs(scale[2] - 1) > 1e-7) {
        node.scale = {scale[0], scale[1], scale[2]};
    }
}

// The parent must have been added already. It is reached by index and not by reference, since
// push_back can move the nodes in memory. A negative parent leaves the node unlinked.
int AddNode(gltf_conversion& c, tinygltf::Node node, int parent) {
    c.Document.Model().nodes.push_back(std::move(node));
    int index = int(c.Document.Model().nodes.size() - 1);
    if (parent >= 0) {
        c.Document.Model().nodes[size_t(parent)].children.push_back(index);
    }
    return index;
}

std::string NameOr(const char* name, const std::string& fallback) {
    return name && *name ? std::string(name) : fallback;
}

} // namespace

// Matches case and all, and returns the first of several equal names. -1 stands for a null name, a
// missing bone array and no match alike.
int FindBone(const kovalt2::skeleton& skeleton, const char* name) {
    if (!name || !skeleton.Bones) {
        return -1;
    }
    for (int i = 0; i < skeleton.BoneCount; ++i) {
        if (skeleton.Bones[i].Name && std::strcmp(skeleton.Bones[i].Name, name) == 0) {
            return i;
        }
    }
    return -1;
}

void ConvertSkeletons(gltf_conversion& c) {
    const kovalt2::file_info& info = c.Info;
    for (int m = 0; m < info.ModelCount && info.Models; ++m) {
        const kovalt2::model* model = info.Models[m];
        if (!model || (c.Options.Model >= 0 && c.Options.Model != m)) {
            continue;
        }
        converted_model converted;
        converted.Model = model;
        tinygltf::Node node;
        node.name = NameOr(model->Name, "model " + std::to_string(m));
        // Animations find bones by name: the model's node must not take a bone's.
        if (model->Skeleton && FindBone(*model->Skeleton, node.name.c_str()) >= 0) {
            node.name += " placement";
        }
        SetTransform(c, node, model->InitialPlacement);
        converted.Node = c.AddRootNode(std::move(node));
        if (const kovalt2::skeleton* skeleton = model->Skeleton) {
            // -1 marks a bone without a node, which is how the entries stay if the bone array is
            // null. A negative count is treated as no bones.
            converted.BoneNodes.assign(size_t(std::max(skeleton->BoneCount, 0)), -1);
            for (int b = 0; b < skeleton->BoneCount && skeleton->Bones; ++b) {
                const kovalt2::bone& bone = skeleton->Bones[b];
                tinygltf::Node joint;
                joint.name = NameOr(bone.Name, "bone " + std::to_string(b));
                SetTransform(c, joint, bone.Transform);
                // Bones come parents first; a parent index that breaks that order is a root.
                int parent = bone.ParentIndex >= 0 && bone.ParentIndex < b
                                 ? converted.BoneNodes[size_t(bone.ParentIndex)]
                                 : converted.Node;
                converted.BoneNodes[size_t(b)] = AddNode(c, std::move(joint), parent);
            }
        }
        // Models that were skipped leave no entry, so a position in c.Models is not the model's
        // index in the file.
        c.Models.push_back(std::move(converted));
    }
}

// Needs scenes[0], which ConvertToGltf creates before any conversion step runs.
int gltf_conversion::AddRootNode(tinygltf::Node node) {
    int index = AddNode(*this, std::move(node), -1);
    Document.Model().scenes[0].nodes.push_back(index);
    return index;
}

bool ConvertToGltf(gltf_conversion& c, std::string* error) {
    tinygltf::Model& model = c.Document.Model();
    tinygltf::Scene scene;
    scene.name = NameOr(c.Info.FromFileName, "kv2 file");
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    // With 2 models, 0 and 1 pass and 2 is refused. Negative values pass too, as they do not pick
    // a single model.
    if (c.Options.Model >= c.Info.ModelCount) {
        *error = "the file has " + std::to_string(c.Info.ModelCount) + " models, no model " +
                 std::to_string(c.Options.Model);
        return false;
    }
    if (c.Options.Animation >= c.Info.AnimationCount) {
        *error = "the file has " + std::to_string(c.Info.AnimationCount) +
                 " animations, no animation " + std::to_string(c.Options.Animation);
        return false;
    }
    ConvertSkeletons(c);
    ConvertMeshes(c);
    ConvertAnimations(c);
    if (model.meshes.empty() && model.animations.empty() && c.Models.empty()) {
        *error = "the file holds no model, mesh or animation to convert";
        return false;
    }
    // glTF does not allow a buffer of zero bytes, so a document of bare nodes goes out without
    // one.
    if (model.buffers[0].data.empty()) {
        model.buffers.clear();
    }
    return true;
}

} // namespace kv2
