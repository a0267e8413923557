// A glTF document under construction: one binary buffer that every accessor, animation and
// image points into, and the accessors the converter needs (with the bounds the format asks
// for).
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv2 {

class gltf_document {
public:
    gltf_document();

    tinygltf::Model& Model() { return model_; }

    // A float accessor of `count` elements of `components` floats (1, 2, 3, 4 or 16); with
    // `bounds` it records the per-component minimum and maximum.
    int AddFloats(const std::vector<float>& values, int components, bool bounds, int target = 0);
    // Unsigned indices (16-bit when they fit, else 32-bit) for a mesh primitive.
    int AddIndices(const std::vector<uint32_t>& indices);
    // Four unsigned 16-bit joint numbers per vertex.
    int AddJoints(const std::vector<uint16_t>& joints);
    // A buffer view holding `bytes` (an embedded image, for instance).
    int AddBytes(const std::vector<uint8_t>& bytes);

private:
    int AddView(const void* data, size_t size, int target);

    tinygltf::Model model_;
};

// The glTF accessor type of `components` floats.
int AccessorType(int components);

} // namespace kv2
