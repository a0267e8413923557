#pragma once
// One view of the skin weights of a host mesh node, whichever skinning modifier made them:
// the Skin modifier (through its skin interface, or its own data when it offers none),
// Physique, or the command-protocol skin modifier.

#include "host/sdk/max_types.h"

#include <cstdint>

class INode;
class Modifier;

namespace kovalt {

// Vertex numbers are the mesh's vertex numbers. Open with open_host_skin, release with
// close_host_skin.
class host_skin_accessor {
public:
    virtual int32_t bone_count() = 0;
    virtual INode* bone_node(int32_t Bone) = 0;
    virtual int32_t point_count() = 0;
    virtual int32_t weight_count(int32_t Vertex) = 0;
    virtual int32_t bone_index(int32_t Vertex, int32_t K) = 0;
    virtual float weight(int32_t Vertex, int32_t K) = 0;
    virtual ~host_skin_accessor() = default;
};

// The modifier classes recognised.
inline constexpr Class_ID PhysiqueModifierClassId{0x100, 0};
inline constexpr Class_ID SkinModifierClassId{0x95C723, 0x15666};
inline constexpr Class_ID CommandSkinModifierClassId{0x37E26E45, 0x543B6B2A};

// The first modifier of that class on the node's derived object, with its index; null when
// the node's object carries none.
Modifier* find_host_modifier(INode* Node, Class_ID ClassId, int32_t* Index);

// The skin accessor of the node, or null: when no skinning modifier is present, when Skin
// sits with another skinning modifier, when the command-protocol modifier sits with
// Physique, or when an interface, context or local data is missing.
host_skin_accessor* open_host_skin(INode* Node);
void close_host_skin(host_skin_accessor* Skin); // null is ignored

} // namespace kovalt
