/*
 * Turns one walk sub-mesh into a packet of positions and flagged faces, and writes or prints such
 * a packet. The mesh constructor adds the compiled vertices first, in index order, so that the
 * corner indices of the faces find their records. Each face is then checked for coinciding
 * corners, and one bad face abandons the packet. GetSize and Write describe the same record layout
 * and have to change together.
 */
#include "drovik/Drov_MDBPacket_WALK.h"

#include "drovik/AutoMesh.h"
#include "drovik/Drov_Exceptions.h"

#include "host/sdk/inode.h"

#include <cmath>
#include <vector>

#include "drovik/MDB_Writer.h"

// An id outside 0 to 11 gives 0x0001, whereas id 4 is in range and gives 0. Id 2, for example,
// gives 0x0021.
uint32_t WALK_FaceFlags(int materialId) {
    static const uint32_t kFlags[12] = {0x0009, 0x0011, 0x0021, 0x0041, 0x0000, 0x0081,
                                        0x0101, 0x0201, 0x0401, 0x0801, 0x1001, 0x2001};
    if (materialId < 0 || materialId >= 12)
        return 0x0001;
    return kFlags[materialId];
}

WALK_Packet::WALK_Packet() : MDB_Packet("WALK") {
    FinishSize();
}

void WALK_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "WALK_Packet::SetName", "Drov_MDBPacket_WALK", 48);
}

// With 3 vertices and 1 face the size is 52 + 36 + 10 = 98. A face counts as 10 bytes, three
// 16-bit corners and 32-bit flags, because Write emits the fields one by one; sizeof(WALKFace) can
// be larger through padding.
uint32_t WALK_Packet::GetSize() const {
    return 52 + WALKVertex::kSize * static_cast<uint32_t>(vertices.GetCount()) +
           WALKFace::kSize * static_cast<uint32_t>(faces.GetCount());
}

void WALK_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    out.U32(flags);
    out.U32(static_cast<uint32_t>(vertices.GetCount()));
    out.U32(static_cast<uint32_t>(faces.GetCount()));
    for (int32_t i = 0; i < vertices.GetCount(); ++i)
        out.F32x3(vertices.Get(i)->position);
    for (int32_t i = 0; i < faces.GetCount(); ++i) {
        const WALKFace* face = faces.Get(i);
        for (uint16_t corner : face->corners)
            out.U16(corner);
        out.U32(face->flags);
    }
}

void WALK_Packet::Print(FILE* stream) const {
    std::fprintf(stream, "Name: %s\n", MDB_NameText(name).c_str());
    std::fprintf(stream, "\tFlag: %i\n", static_cast<int>(flags));
    std::fprintf(stream, "\tVerts: \n");
    for (int32_t i = 0; i < vertices.GetCount(); ++i) {
        const float* p = vertices.Get(i)->position;
        std::fprintf(stream, "\t\t%i: %0.2f %0.2f %0.2f\n", i, p[0], p[1], p[2]);
    }
    std::fprintf(stream, "\tFaces: \n");
    for (int32_t i = 0; i < faces.GetCount(); ++i) {
        const WALKFace* face = faces.Get(i);
        std::fprintf(stream, "\t\t%i: %i, %i, %i Flag: %i\n", i, face->corners[0], face->corners[1],
                     face->corners[2], static_cast<int>(face->flags));
    }
    std::fprintf(stream, "\n");
}

namespace {
// The axes are tested one by one: corners 0.005 apart in x and equal in y and z are close, while a
// gap of 0.02 on a single axis keeps them apart.
bool CloseCorners(const WALKVertex* a, const WALKVertex* b) {
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(a->position[i] - b->position[i]) >= 0.01f)
            return false;
    }
    return true;
}
} // namespace

WALK_Packet::WALK_Packet(AutoMesh& source, int subMesh) : WALK_Packet() {
    const AutoMesh::SubMesh& walk = *source.GetSubMesh(subMesh);
    SetName(walk.name);
    flags = 0;
    const Matrix3& transform = source.GetNodeRelativeTransform();
    // Faces name their corners by compiled index: keep the records at hand.
    std::vector<const WALKVertex*> byIndex;
    for (int32_t v = 0; v < walk.vertices.GetCount(); ++v) {
        // The scale is applied after the transform, so the translation shrinks as well: a
        // transformed x of 250 is stored as 2.5.
        Point3 position = source.GetSourceVertex(v) * transform * 0.01f;
        // The variants of a source vertex share x and y; only a flagged one swaps its z. The chain
        // ends at null or at the first unused entry.
        for (const CompiledVertex* variant = walk.vertices.Get(v); variant && variant->used;
             variant = variant->next) {
            auto* record = vertices.Add(new WALKVertex);
            record->position[0] = position.x;
            record->position[1] = position.y;
            record->position[2] = variant->flag ? kWALKOutsideZ : position.z;
            byIndex.push_back(record);
        }
    }
    // Two corner slots, then the number the exception reports for that pair.
    static const int kPairs[3][3] = {{0, 1, 118}, {0, 2, 123}, {1, 2, 128}};
    for (int32_t g = 0; g < walk.faceGroups.GetCount(); ++g) {
        const jdeadlylist<CompiledFace>& group = *walk.faceGroups.Get(g);
        for (int32_t f = 0; f < group.GetCount(); ++f) {
            const CompiledFace* face = group.Get(f);
            auto* record = faces.Add(new WALKFace);
            for (int c = 0; c < 3; ++c)
                record->corners[c] = static_cast<uint16_t>(face->corners[c] & 0xFFFF);
            record->flags = WALK_FaceFlags(face->materialId);
            for (const auto& pair : kPairs) {
                if (CloseCorners(byIndex[face->corners[pair[0]]], byIndex[face->corners[pair[1]]]))
                    throw DrovikException("Poorly constructed surface mesh",
                                          "WALK_Packet::WALK_Packet", "Drov_MDBPacket_WALK",
                                          pair[2], source.GetNode());
            }
        }
    }
    // GetSize depends on both lists, so the size finished for the empty packet no longer holds.
    FinishSize();
}
