/*
 * Data of every kind is appended by AddView to the single buffer the constructor creates, and the
 * accessor builders then describe how the new view is to be read. Each Add method returns the
 * index of the entry it has just appended. Entries are only ever appended here, so an index handed
 * out earlier keeps its meaning as the document grows.
 */
#include "kovalt2/gltf/gltf_document.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kv2 {

gltf_document::gltf_document() {
    model_.asset.version = "2.0";
    model_.asset.generator = "kv2 to-gltf";
    model_.buffers.emplace_back();
}

int AccessorType(int components) {
    switch (components) {
    case 1:
        return TINYGLTF_TYPE_SCALAR;
    case 2:
        return TINYGLTF_TYPE_VEC2;
    case 3:
        return TINYGLTF_TYPE_VEC3;
    case 4:
        return TINYGLTF_TYPE_VEC4;
    default:
        return TINYGLTF_TYPE_MAT4;
    }
}

int gltf_document::AddView(const void* data, size_t size, int target) {
    std::vector<unsigned char>& buffer = model_.buffers[0].data;
    // Every view starts on a 4-byte boundary, as accessors of floats need.
    buffer.resize((buffer.size() + 3) & ~size_t(3), 0);
    tinygltf::BufferView view;
    view.buffer = 0;
    // Read after the padding and before the append, so it names the first new byte: with 10 bytes
    // stored, the buffer is padded to 12 and the view starts at 12.
    view.byteOffset = buffer.size();
    view.byteLength = size;
    view.target = target;
    const auto* bytes = static_cast<const unsigned char*>(data);
    buffer.insert(buffer.end(), bytes, bytes + size);
    model_.bufferViews.push_back(view);
    return int(model_.bufferViews.size() - 1);
}

int gltf_document::AddBytes(const std::vector<uint8_t>& bytes) {
    // Target 0 is neither the vertex nor the index target, so the bytes are not marked as mesh
    // data.
    return AddView(bytes.data(), bytes.size(), 0);
}

int gltf_document::AddFloats(const std::vector<float>& values, int components, bool bounds,
                             int target) {
    tinygltf::Accessor accessor;
    accessor.bufferView = AddView(values.data(), values.size() * sizeof(float), target);
    accessor.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    // Counts whole elements: 12 floats of 3 components make 4.
    accessor.count = values.size() / size_t(components);
    accessor.type = AccessorType(components);
    // An empty list gets no bounds, since the starting extremes below would otherwise be written
    // out as if they were data.
    if (bounds && accessor.count > 0) {
        accessor.minValues.assign(size_t(components), std::numeric_limits<double>::max());
        accessor.maxValues.assign(size_t(components), std::numeric_limits<double>::lowest());
        for (size_t i = 0; i < values.size(); ++i) {
            size_t c = i % size_t(components);
            accessor.minValues[c] = std::min(accessor.minValues[c], double(values[i]));
            accessor.maxValues[c] = std::max(accessor.maxValues[c], double(values[i]));
        }
    }
    model_.accessors.push_back(accessor);
    return int(model_.accessors.size() - 1);
}

int gltf_document::AddIndices(const std::vector<uint32_t>& indices) {
    tinygltf::Accessor accessor;
    uint32_t largest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
    // The comparison is strict because glTF reserves 65535 in 16-bit indices for primitive
    // restart. A largest index of 65534 is still stored narrow, while 65535 moves the whole list
    // to 32 bits.
    if (largest < 0xFFFF) {
        std::vector<uint16_t> narrow(indices.begin(), indices.end());
        accessor.bufferView =
            AddView(narrow.data(), narrow.size() * 2, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    } else {
        accessor.bufferView =
            AddView(indices.data(), indices.size() * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
        accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    }
    accessor.count = indices.size();
    accessor.type = TINYGLTF_TYPE_SCALAR;
    model_.accessors.push_back(accessor);
    return int(model_.accessors.size() - 1);
}

int gltf_document::AddJoints(const std::vector<uint16_t>& joints) {
    tinygltf::Accessor accessor;
    accessor.bufferView = AddView(joints.data(), joints.size() * 2, TINYGLTF_TARGET_ARRAY_BUFFER);
    accessor.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    accessor.count = joints.size() / 4;
    accessor.type = TINYGLTF_TYPE_VEC4;
    model_.accessors.push_back(accessor);
    return int(model_.accessors.size() - 1);
}

} // namespace kv2
