// Conversion of a loaded container file into a glTF 2.0 document: skeletons as node
// hierarchies, meshes with their vertex channels, skins and morph targets, materials with
// their textures, and animations sampled at the file's time step, all carried into glTF's
// axes and units (right-handed, Y up, metres).
#pragma once

#include "kovalt2/gltf/gltf_axes.h"
#include "kovalt2/gltf/gltf_document.h"
#include "kovalt2/lib/kovalt2_records.h"

#include <map>
#include <string>
#include <vector>

namespace kv2 {

struct gltf_options {
    int Model = -1;     // the one model to convert; -1 for all
    int Animation = -1; // the one animation to convert; -1 for all, -2 for none
};

// A model as converted: its node and the node of each of its skeleton's bones.
struct converted_model {
    const kovalt2::model* Model = nullptr;
    int Node = -1;
    std::vector<int> BoneNodes; // by bone index
};

struct gltf_conversion {
    const kovalt2::file_info& Info;
    file_axes Axes;
    gltf_options Options;
    gltf_document Document;
    std::vector<converted_model> Models;
    std::map<const kovalt2::material*, int> Materials;
    std::map<const kovalt2::texture*, int> Textures;
    std::vector<std::string> Warnings;

    explicit gltf_conversion(const kovalt2::file_info& info) : Info(info), Axes(info) {}
    // A node at the top of the scene.
    int AddRootNode(tinygltf::Node node);
    void Warn(std::string text) { Warnings.push_back(std::move(text)); }
};

// Builds the whole document; false (with the reason) when the file holds nothing to show.
bool ConvertToGltf(gltf_conversion& Conversion, std::string* Error);

// Parts of the conversion, in the order ConvertToGltf runs them.
void ConvertSkeletons(gltf_conversion& Conversion);
void ConvertMeshes(gltf_conversion& Conversion);
int ConvertMaterial(gltf_conversion& Conversion, const kovalt2::material* Material);
void ConvertAnimations(gltf_conversion& Conversion);

// The bones of a skeleton by name; the first of equal names wins.
int FindBone(const kovalt2::skeleton& Skeleton, const char* Name);

} // namespace kv2
