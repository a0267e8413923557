/*
 * Gives callers one way to read skin weights, whichever of three kinds of skin modifier a node
 * carries. open_host_skin searches the node's modifier stack and builds the accessor that fits,
 * and callers then ask it for bones, points and per-vertex bone and weight pairs by index. Indices
 * from bone_index refer to the same list that bone_node reads. Accessors point into live scene
 * objects, so they must not outlast them, and each one must go back through close_host_skin.
 */
#include "kovalt_max7/export/max/zovedu_physique_interface.h"

#include "host/sdk/inode.h"
#include "host/sdk/modifier.h"
#include "host/sdk/object.h"
#include "kovalt_max7/rt/kovalt_memory.h"
#include "kovalt_max7/rt/kovalt_pointer_hash.h"

#include <cstring>
#include <new>

namespace kovalt {

namespace {

constexpr int CommandBoneCount = 0x100FE;
constexpr int CommandPointCount = 0x100FF;
constexpr int CommandWeightTable = 0x10100;
constexpr int CommandBoneNode = 0x10101;
// The bone node request passes one block in both directions: the bone index goes in at byte 4 and
// the node pointer comes back at byte 264, so size and offset must match what the modifier
// expects.
constexpr int CommandBoneBlockSize = 340;
constexpr int CommandBoneNodeOffset = 264;

// Memory comes from the exporter's allocator, so the result must never be passed to delete;
// close_host_skin undoes both steps. Null when out of memory.
template <typename T, typename... Arguments> T* make_accessor(Arguments&&... Values) {
    void* Memory = KOVALT_ALLOCATE(sizeof(T));
    return Memory ? new (Memory) T(static_cast<Arguments&&>(Values)...) : nullptr;
}

// A count of zero rejects every index, which is how empty lists and missing vertices are handled.
bool in_range(int32_t Index, int32_t Count) {
    return Index >= 0 && Index < Count;
}

// The skin interface of the Skin modifier and its data for one node.
class skin_interface_accessor final : public host_skin_accessor {
public:
    skin_interface_accessor(ISkin* Skin, ISkinContextData* Context)
        : Skin(Skin), Context(Context) {}
    int32_t bone_count() override { return Skin->GetNumBones(); }
    INode* bone_node(int32_t Bone) override {
        return in_range(Bone, bone_count()) ? Skin->GetBone(Bone) : nullptr;
    }
    int32_t point_count() override { return Context->GetNumPoints(); }
    int32_t weight_count(int32_t Vertex) override {
        return in_range(Vertex, point_count()) ? Context->GetNumAssignedBones(Vertex) : 0;
    }
    // K is passed on unchanged, here and in weight, so callers keep it below weight_count(Vertex).
    int32_t bone_index(int32_t Vertex, int32_t K) override {
        int32_t Bone = Context->GetAssignedBone(Vertex, K);
        // Damaged scenes hold indices outside the bone list; they read as the first bone.
        return in_range(Bone, bone_count()) ? Bone : 0;
    }
    float weight(int32_t Vertex, int32_t K) override { return Context->GetBoneWeight(Vertex, K); }

private:
    ISkin* Skin;
    ISkinContextData* Context;
};

// The Skin modifier's own bone list and per-point tables, when it offers no skin interface.
class skin_data_accessor final : public host_skin_accessor {
public:
    skin_data_accessor(SkinModifier* Skin, SkinPointData* Data) : Skin(Skin), Data(Data) {}
    int32_t bone_count() override { return int32_t(Skin->bones.size()); }
    INode* bone_node(int32_t Bone) override {
        return in_range(Bone, bone_count()) ? Skin->bones[size_t(Bone)] : nullptr;
    }
    int32_t point_count() override { return int32_t(Data->points.size()); }
    int32_t weight_count(int32_t Vertex) override {
        return in_range(Vertex, point_count()) ? int32_t(Data->points[size_t(Vertex)].size()) : 0;
    }
    int32_t bone_index(int32_t Vertex, int32_t K) override {
        // This also covers a bad vertex, because weight_count is then 0 and no K is in range. The
        // weight of such a pair reads as 0, so falling back to bone 0 adds no influence.
        if (!in_range(K, weight_count(Vertex))) {
            return 0;
        }
        int32_t Bone = Data->points[size_t(Vertex)][size_t(K)].bone;
        return in_range(Bone, bone_count()) ? Bone : 0;
    }
    float weight(int32_t Vertex, int32_t K) override {
        if (!in_range(K, weight_count(Vertex))) {
            return 0.0f;
        }
        return Data->points[size_t(Vertex)][size_t(K)].weight;
    }

private:
    SkinModifier* Skin;
    SkinPointData* Data;
};

// Physique through its export interface, every vertex converted to rigid with blending.
class physique_accessor final : public host_skin_accessor {
public:
    physique_accessor(Modifier* Physique, INode* Node) : Physique(Physique) {
        Export = static_cast<IPhysiqueExport*>(Physique->GetInterface(ULONG(I_PHYINTERFACE)));
        if (Export) {
            Context = Export->GetContextInterface(Node);
            if (Context) {
                // Set before any vertex interface is fetched, since fetch handles just the rigid
                // and blended rigid vertex types.
                Context->ConvertToRigid(TRUE);
                Context->AllowBlending(TRUE);
            }
        }
        BoneIndices = NewPointerHash();
        int32_t References = Physique->NumRefs();
        // At least one slot is requested so that a modifier without references does not ask for an
        // empty block. If the allocation fails, the loop is skipped and the bone count stays 0.
        Bones = KOVALT_ALLOCATE_ARRAY(References > 0 ? References : 1, INode*);
        for (int32_t I = 0; Bones && I < References; ++I) {
            // References that are not nodes are skipped and the list stays dense: with nodes at
            // references 0 and 2, the bones get indices 0 and 1.
            INode* Bone = dynamic_cast<INode*>(Physique->GetReference(I));
            if (!Bone) {
                continue;
            }
            if (BoneIndices) {
                // The bone index itself is stored as the pointer value. Bone 0 is therefore stored
                // as null, and lookups must go by the result of FindPointerData, not by the value
                // found.
                AddPointerToHash(BoneIndices, Bone, reinterpret_cast<void*>(intptr_t(BoneCount)));
            }
            Bones[BoneCount++] = Bone;
        }
    }
    // Releases from the inside out: the vertex belongs to the context, and the context to the
    // export interface.
    ~physique_accessor() override {
        if (Context) {
            if (Vertex) {
                Context->ReleaseVertexInterface(Vertex);
            }
            Export->ReleaseContextInterface(Context);
        }
        if (Export) {
            Physique->ReleaseInterface(ULONG(I_PHYINTERFACE), Export);
        }
        KOVALT_DEALLOCATE(Bones);
        FreePointerHash(BoneIndices);
    }
    int32_t bone_count() override { return BoneCount; }
    INode* bone_node(int32_t Bone) override {
        return in_range(Bone, BoneCount) ? Bones[Bone] : nullptr;
    }
    int32_t point_count() override { return Context ? Context->NumberVertices() : 0; }
    int32_t weight_count(int32_t V) override {
        if (!fetch(V)) {
            return 0;
        }
        // A vertex that is not blended counts as one bone with the full weight of 1.
        return Blended ? Blended->GetNumberNodes() : 1;
    }
    int32_t bone_index(int32_t V, int32_t K) override {
        if (!fetch(V)) {
            return 0;
        }
        INode* Node = Blended ? Blended->GetNode(K) : (Rigid ? Rigid->GetNode() : nullptr);
        void* Index = nullptr;
        if (!Node || !BoneIndices || !FindPointerData(BoneIndices, Node, &Index)) {
            return 0;
        }
        return int32_t(reinterpret_cast<intptr_t>(Index));
    }
    float weight(int32_t V, int32_t K) override {
        if (!fetch(V)) {
            return 0.0f;
        }
        return Blended ? Blended->GetWeight(K) : 1.0f;
    }

private:
    // Makes vertex V the current one; false when it has no vertex interface.
    bool fetch(int32_t V) {
        if (!Context) {
            return false;
        }
        // Vertex is tested as well as the number, so a vertex whose fetch failed is tried again.
        if (Vertex && V == VertexNumber) {
            return true;
        }
        if (Vertex) {
            Context->ReleaseVertexInterface(Vertex);
        }
        Vertex = Context->GetVertexInterface(V);
        VertexNumber = V;
        // Both views point into the vertex just released and must be cleared before a possible
        // early return.
        Blended = nullptr;
        Rigid = nullptr;
        if (!Vertex) {
            return false;
        }
        if (Vertex->GetVertexType() & BLENDED_TYPE) {
            Blended = dynamic_cast<IPhyBlendedRigidVertex*>(Vertex);
        } else {
            Rigid = dynamic_cast<IPhyRigidVertex*>(Vertex);
        }
        return true;
    }

    Modifier* Physique;
    IPhysiqueExport* Export = nullptr;
    IPhyContextExport* Context = nullptr;
    IPhyVertexExport* Vertex = nullptr;
    IPhyBlendedRigidVertex* Blended = nullptr;
    IPhyRigidVertex* Rigid = nullptr;
    int32_t VertexNumber = -1;
    INode** Bones = nullptr;
    int32_t BoneCount = 0;
    kovalt_pointer_hash* BoneIndices = nullptr;
};

// The command-protocol skin modifier: every vertex has a weight for every bone.
class command_accessor final : public host_skin_accessor {
public:
    explicit command_accessor(Modifier* Skin) : Skin(Skin) {}
    int32_t bone_count() override { return Skin->Execute(CommandBoneCount, nullptr); }
    INode* bone_node(int32_t Bone) override {
        alignas(8) unsigned char Block[CommandBoneBlockSize] = {};
        int32_t Words[2] = {0, Bone};
        std::memcpy(Block, Words, sizeof Words);
        Skin->Execute(CommandBoneNode, Block);
        INode* Node = nullptr;
        std::memcpy(&Node, Block + CommandBoneNodeOffset, sizeof Node);
        return Node;
    }
    int32_t point_count() override { return Skin->Execute(CommandPointCount, nullptr); }
    int32_t weight_count(int32_t) override { return bone_count(); }
    // With a weight for every bone, the K-th entry of any vertex is bone K itself.
    int32_t bone_index(int32_t, int32_t K) override { return K; }
    float weight(int32_t V, int32_t K) override {
        int32_t Bones = bone_count();
        if (!in_range(V, point_count()) || !in_range(K, Bones)) {
            return 0.0f;
        }
        // Two words that the modifier fills with the address of its weight table.
        alignas(8) uint32_t Request[2] = {0, 0};
        Skin->Execute(CommandWeightTable, Request);
        const float* Table = nullptr;
        std::memcpy(&Table, Request, sizeof Table);
        // Rows of one weight per bone start after two leading elements. With 3 bones, vertex 2 and
        // bone 1 read element 2 + 2 * 3 + 1 = 9. The product is widened because 10,000,000
        // vertices with 300 bones would overflow 32 bits.
        return Table ? Table[2 + int64_t(V) * Bones + K] : 0.0f;
    }

private:
    Modifier* Skin;
};

// Index is the modifier's place in the stack, as set by find_host_modifier, and selects the
// matching per-node data. That search also proved the node's object to be a derived object, which
// the unchecked cast below relies on.
host_skin_accessor* open_skin_modifier(INode* Node, Modifier* Skin, int32_t Index) {
    ISkin* Interface = static_cast<ISkin*>(Skin->GetInterface(ULONG(I_SKIN)));
    if (Interface) {
        ISkinContextData* Context = Interface->GetContextInterface(Node);
        // Once the skin interface exists, a missing context means no accessor; the modifier's own
        // tables are not tried.
        return Context ? make_accessor<skin_interface_accessor>(Interface, Context) : nullptr;
    }
    DerivedObject* Derived = static_cast<DerivedObject*>(Node->GetObjectRef());
    ModContext* Context = Derived->GetModContext(Index);
    LocalModData* Local = Context ? Context->localData : nullptr;
    SkinModifier* SkinData = dynamic_cast<SkinModifier*>(Skin);
    SkinPointData* Points = dynamic_cast<SkinPointData*>(Local);
    if (!SkinData || !Points) {
        return nullptr;
    }
    return make_accessor<skin_data_accessor>(SkinData, Points);
}

} // namespace

// Returns the first match from position 0 in the derived object the node refers to directly,
// without descending into objects beneath it. Index may be null and is left untouched when nothing
// matches.
Modifier* find_host_modifier(INode* Node, Class_ID ClassId, int32_t* Index) {
    Object* Reference = Node ? Node->GetObjectRef() : nullptr;
    if (!Reference || Reference->SuperClassID() != GEN_DERIVOB_CLASS_ID) {
        return nullptr;
    }
    DerivedObject* Derived = dynamic_cast<DerivedObject*>(Reference);
    if (!Derived) {
        return nullptr;
    }
    for (int32_t I = 0; I < Derived->NumModifiers(); ++I) {
        Modifier* Candidate = Derived->GetModifier(I);
        if (Candidate && Candidate->ClassID() == ClassId) {
            if (Index) {
                *Index = I;
            }
            return Candidate;
        }
    }
    return nullptr;
}

// Null when the node has no skin modifier, when it mixes kinds, or when the accessor cannot be
// built. A mix is refused because no single one would describe the whole deformation.
host_skin_accessor* open_host_skin(INode* Node) {
    int32_t SkinIndex = -1;
    Modifier* Command = find_host_modifier(Node, CommandSkinModifierClassId, nullptr);
    Modifier* Physique = find_host_modifier(Node, PhysiqueModifierClassId, nullptr);
    Modifier* Skin = find_host_modifier(Node, SkinModifierClassId, &SkinIndex);
    if (Command && Physique) {
        return nullptr;
    }
    if (!Skin) {
        if (Command) {
            return make_accessor<command_accessor>(Command);
        }
        return Physique ? make_accessor<physique_accessor>(Physique, Node) : nullptr;
    }
    if (Command || Physique) {
        return nullptr;
    }
    return open_skin_modifier(Node, Skin, SkinIndex);
}

void close_host_skin(host_skin_accessor* Skin) {
    if (Skin) {
        // The destructor runs first, as it may still release host interfaces through the object's
        // fields. Null is accepted, so a failed open needs no check.
        Skin->~host_skin_accessor();
        KOVALT_DEALLOCATE(Skin);
    }
}

} // namespace kovalt
