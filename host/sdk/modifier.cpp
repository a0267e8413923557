/*
 * Lets exporters read bone weights from three kinds of modifier, each with its own access
 * protocol. The skin modifier hands out cached context objects that it owns. The Physique one
 * allocates an interface, a context and a vertex object per request and counts them in
 * outstanding_ until the caller releases each one. The command skin answers numbered commands and
 * keeps its weights in one flat float table, laid out again when the bone list changes.
 */
#include "host/sdk/modifier.h"

#include "host/sdk/inode.h"

#include <algorithm>
#include <cstring>

Modifier::Modifier(Class_ID cid, const char* name)
    : ReferenceTarget(OSM_CLASS_ID, cid), name_(name) {}

// ---------------------------------------------------------------------------------------
// Skin

class SkinModifier::Context : public ISkinContextData {
public:
    // Keeps the pointer without owning it, so the point data must outlive the context.
    explicit Context(SkinPointData* data) : data_(data) {}
    SkinPointData* Data() const { return data_; }
    int GetNumPoints() override { return int(data_->points.size()); }
    int GetNumAssignedBones(int p) override {
        return Valid(p) ? int(data_->points[std::size_t(p)].size()) : 0;
    }
    int GetAssignedBone(int p, int k) override {
        return Valid(p, k) ? data_->points[std::size_t(p)][std::size_t(k)].bone : -1;
    }
    float GetBoneWeight(int p, int k) override {
        return Valid(p, k) ? data_->points[std::size_t(p)][std::size_t(k)].weight : 0.0f;
    }

private:
    bool Valid(int p) const { return p >= 0 && std::size_t(p) < data_->points.size(); }
    // Both indices are checked, so a bad point or influence number yields bone -1 and weight 0 in
    // the getters above.
    bool Valid(int p, int k) const {
        return Valid(p) && k >= 0 && std::size_t(k) < data_->points[std::size_t(p)].size();
    }
    SkinPointData* data_;
};

SkinModifier::SkinModifier() : Modifier(SKIN_CLASSID, "Skin") {}

// Defined here because destroying the owned contexts needs the complete Context type.
SkinModifier::~SkinModifier() = default;

void* SkinModifier::GetInterface(ULONG id) {
    // The cast comes before the conversion to void*, because the ISkin part may lie at a different
    // address from the modifier itself. The caller must cast back to ISkin*.
    if (id == I_SKIN && interfaceOffered)
        return static_cast<ISkin*>(this);
    return Modifier::GetInterface(id);
}

ReferenceTarget* SkinModifier::GetReference(int i) {
    return GetBone(i);
}

INode* SkinModifier::GetBone(int index) {
    if (index < 0 || index >= GetNumBones())
        return nullptr;
    return bones[std::size_t(index)];
}

ISkinContextData* SkinModifier::GetContextInterface(INode* node) {
    SkinPointData* data = GetPointData(node);
    if (!data)
        return nullptr;
    // One context exists per point data, so repeated calls return the same object. The modifier
    // owns it and callers must not delete it. Growing the list moves only the owning pointers, so
    // contexts handed out earlier stay valid.
    for (auto& c : contexts_)
        if (c->Data() == data)
            return c.get();
    contexts_.push_back(std::make_unique<Context>(data));
    return contexts_.back().get();
}

// Returns 0 and leaves tm untouched when the bone is not in the list. A bone without a recorded
// matrix still succeeds with a default Matrix3: with three bones and two matrices, the third bone
// gets the default.
int SkinModifier::GetBoneInitTM(INode* bone, Matrix3& tm, bool) {
    auto it = std::find(bones.begin(), bones.end(), bone);
    if (it == bones.end())
        return 0;
    std::size_t i = std::size_t(it - bones.begin());
    tm = i < boneInitTMs.size() ? boneInitTMs[i] : Matrix3();
    return 1;
}

int SkinModifier::GetSkinInitTM(INode* node, Matrix3& tm, bool) {
    SkinPointData* data = GetPointData(node);
    if (!data)
        return 0;
    tm = data->skinInitTM;
    return 1;
}

// A bone and its matrix are matched by index, so both lists must have the same length before the
// call. Returns the new bone's index; a bone added twice is found at its first position by
// GetBoneInitTM.
int SkinModifier::AddBone(INode* bone, const Matrix3& initTM) {
    bones.push_back(bone);
    boneInitTMs.push_back(initTM);
    return int(bones.size()) - 1;
}

// Stores the pointer only, and the data must stay alive as long as the modifier uses it. If two
// entries name the same node, GetPointData returns the one attached first.
void SkinModifier::AttachPointData(SkinPointData* data) {
    data_.push_back(data);
}

SkinPointData* SkinModifier::GetPointData(INode* node) const {
    for (SkinPointData* d : data_)
        if (d->node == node)
            return d;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Physique

namespace {
class PhyRigidVertex : public IPhyRigidVertex {
public:
    PhyRigidVertex(int type, INode* node) : type_(type), node_(node) {}
    int GetVertexType() override { return type_; }
    INode* GetNode() override { return node_; }

private:
    int type_;
    INode* node_;
};

class PhyBlendedVertex : public IPhyBlendedRigidVertex {
public:
    // Copies the links, so the vertex object does not depend on the point data or the context
    // after it is made.
    PhyBlendedVertex(int type, const std::vector<PhysiquePointData::Link>& links)
        : type_(type), links_(links) {}
    int GetVertexType() override { return type_; }
    int GetNumberNodes() override { return int(links_.size()); }
    INode* GetNode(int i) override { return Valid(i) ? links_[std::size_t(i)].node : nullptr; }
    float GetWeight(int i) override { return Valid(i) ? links_[std::size_t(i)].weight : 0.0f; }

private:
    bool Valid(int i) const { return i >= 0 && std::size_t(i) < links_.size(); }
    int type_;
    std::vector<PhysiquePointData::Link> links_;
};

class PhyContext : public IPhyContextExport {
public:
    // Refers to the modifier's own counter, so the modifier must outlive the context. The Export
    // object that made the context need not.
    PhyContext(PhysiquePointData* data, int& outstanding)
        : data_(data), outstanding_(outstanding) {}
    int NumberVertices() override { return int(data_->points.size()); }
    void ConvertToRigid(BOOL on) override { rigid_ = on != FALSE; }
    void AllowBlending(BOOL on) override { blending_ = on != FALSE; }
    // The conversion and blending switches are read at each call, so they must be set before
    // vertices are fetched. The type value follows the rigid switch, while the class of the object
    // follows the number of links and the blending switch.
    IPhyVertexExport* GetVertexInterface(int i) override {
        if (i < 0 || std::size_t(i) >= data_->points.size())
            return nullptr;
        const auto& links = data_->points[std::size_t(i)];
        int kind = rigid_ ? RIGID_TYPE : DEFORMABLE_TYPE;
        // Counted after the range check, so a null result needs no release.
        ++outstanding_;
        if (links.size() > 1 && blending_)
            return new PhyBlendedVertex(kind | BLENDED_TYPE, links);
        INode* node = nullptr;
        // Starting below zero lets a link of weight 0 still win. The strict comparison keeps the
        // first of equals: weights 0.3, 0.5, 0.5 pick the second link. A point without links gets
        // a vertex with a null node.
        float best = -1.0f;
        for (const auto& l : links)
            if (l.weight > best) {
                best = l.weight;
                node = l.node;
            }
        return new PhyRigidVertex(kind, node);
    }
    // Takes back an object from GetVertexInterface. Release vertices before their context, as this
    // method belongs to the context.
    void ReleaseVertexInterface(IPhyVertexExport* v) override {
        if (!v)
            return;
        --outstanding_;
        delete v;
    }

private:
    PhysiquePointData* data_;
    int& outstanding_;
    bool rigid_ = false;
    bool blending_ = false;
};
} // namespace

class PhysiqueModifier::Export : public IPhysiqueExport {
public:
    explicit Export(PhysiqueModifier* mod) : mod_(mod) {}
    int Version() override { return 30; }
    IPhyContextExport* GetContextInterface(INode* node) override {
        PhysiquePointData* data = mod_->GetPointData(node);
        if (!data)
            return nullptr;
        // Adds to the same counter that vertices and interfaces use, so it reaches zero only when
        // objects of all three kinds have been released.
        ++mod_->outstanding_;
        return new PhyContext(data, mod_->outstanding_);
    }
    void ReleaseContextInterface(IPhyContextExport* context) override {
        if (!context)
            return;
        --mod_->outstanding_;
        delete context;
    }
    int GetInitNodeTM(INode* node, Matrix3& tm) override {
        auto it = std::find(mod_->bones.begin(), mod_->bones.end(), node);
        if (it == mod_->bones.end())
            return 0;
        std::size_t i = std::size_t(it - mod_->bones.begin());
        tm = i < mod_->boneInitTMs.size() ? mod_->boneInitTMs[i] : Matrix3();
        return 1;
    }

private:
    PhysiqueModifier* mod_;
};

PhysiqueModifier::PhysiqueModifier() : Modifier(PHYSIQUE_CLASSID, "Physique") {}

PhysiqueModifier::~PhysiqueModifier() = default;

void* PhysiqueModifier::GetInterface(ULONG id) {
    if (id == I_PHYINTERFACE) {
        // Each request makes a new object, which the caller must give back through
        // ReleaseInterface with the same id.
        ++outstanding_;
        return static_cast<IPhysiqueExport*>(new Export(this));
    }
    return Modifier::GetInterface(id);
}

void PhysiqueModifier::ReleaseInterface(ULONG id, void* i) {
    if (id == I_PHYINTERFACE && i) {
        --outstanding_;
        // Casts to the very type that GetInterface converted to void*, so the address matches the
        // object.
        delete static_cast<IPhysiqueExport*>(i);
    }
}

ReferenceTarget* PhysiqueModifier::GetReference(int i) {
    if (i < 0 || i >= NumRefs())
        return nullptr;
    return bones[std::size_t(i)];
}

PhysiquePointData* PhysiqueModifier::GetPointData(INode* node) const {
    for (PhysiquePointData* d : data_)
        if (d->node == node)
            return d;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Command-protocol skin

CommandSkinModifier::CommandSkinModifier() : Modifier(COMMAND_SKIN_CLASSID, "Skin Wrap") {}

ReferenceTarget* CommandSkinModifier::GetReference(int i) {
    if (i < 0 || i >= NumRefs())
        return nullptr;
    return bones[std::size_t(i)];
}

// Discards all weights, even when the count is unchanged; a negative count becomes 0. Set the
// count before the weights.
void CommandSkinModifier::SetPointCount(int count) {
    pointCount_ = std::max(count, 0);
    table_.clear();
    Reshape();
}

// Lays the table out as point count, bone count, then one row of weights per point. Existing
// weights keep their point and bone index and new cells are 0. Columns are carried over by
// position, so new bones belong at the end of the list.
void CommandSkinModifier::Reshape() {
    std::size_t boneCount = bones.size();
    std::size_t want = 2 + std::size_t(pointCount_) * boneCount;
    // The size alone is not enough: with no points it is 2 for any number of bones. Comparing the
    // size first also ensures that element 1 exists.
    if (table_.size() == want && table_[1] == float(boneCount))
        return;
    std::vector<float> fresh(want, 0.0f);
    if (table_.size() >= 2) {
        std::size_t oldBones = std::size_t(table_[1]);
        for (std::size_t p = 0; p < std::size_t(pointCount_); ++p)
            for (std::size_t b = 0; b < std::min(oldBones, boneCount); ++b) {
                // Going from two bones to three, the weight of point 1, bone 0 moves from index 2
                // + 1*2 + 0 = 4 to 2 + 1*3 + 0 = 5.
                std::size_t from = 2 + p * oldBones + b;
                if (from < table_.size())
                    fresh[2 + p * boneCount + b] = table_[from];
            }
    }
    fresh[0] = float(pointCount_);
    fresh[1] = float(boneCount);
    table_ = std::move(fresh);
}

float CommandSkinModifier::GetWeight(int point, int bone) const {
    std::size_t boneCount = bones.size();
    if (point < 0 || point >= pointCount_ || bone < 0 || std::size_t(bone) >= boneCount)
        return 0.0f;
    std::size_t i = 2 + std::size_t(point) * boneCount + std::size_t(bone);
    return i < table_.size() ? table_[i] : 0.0f;
}

void CommandSkinModifier::SetWeight(int point, int bone, float w) {
    // Has to come before the write, whose index uses the current bone count as the row length.
    Reshape();
    if (point < 0 || point >= pointCount_ || bone < 0 || std::size_t(bone) >= bones.size())
        return;
    table_[2 + std::size_t(point) * bones.size() + std::size_t(bone)] = w;
}

// Returns a count or a success flag depending on the command. An unknown command gives 0, the same
// as an empty list or a failure.
int CommandSkinModifier::Execute(int command, void* argument) {
    switch (command) {
    case COMMAND_SKIN_BONE_COUNT:
        return int(bones.size());
    case COMMAND_SKIN_POINT_COUNT:
        return pointCount_;
    case COMMAND_SKIN_WEIGHT_TABLE: {
        if (!argument)
            return 0;
        // The bone list may have changed since the last layout. The argument receives the address
        // of the table, not a copy, and that address holds until the table is next rebuilt.
        Reshape();
        float* table = table_.data();
        std::memcpy(argument, &table, sizeof table);
        return 1;
    }
    case COMMAND_SKIN_BONE: {
        if (!argument)
            return 0;
        auto* block = static_cast<unsigned char*>(argument);
        std::int32_t index = 0;
        // The caller puts the index at byte 4 of the block and must leave room for a pointer at
        // the node offset. Copying bytes avoids any alignment demand on the block.
        std::memcpy(&index, block + 4, sizeof index);
        INode* node =
            index >= 0 && std::size_t(index) < bones.size() ? bones[std::size_t(index)] : nullptr;
        // Written for a bad index too, so the caller finds null there and not an old value.
        std::memcpy(block + COMMAND_SKIN_BONE_NODE_OFFSET, &node, sizeof node);
        return node ? 1 : 0;
    }
    default:
        return 0;
    }
}
