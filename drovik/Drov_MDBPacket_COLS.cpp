/*
 * Writes a count and then a bone index and radius per sphere, read at write time from the caller's
 * list, which must outlive the packet.
 */
#include "drovik/Drov_MDBPacket_COLS.h"

#include "drovik/MDB_Writer.h"

COLS_Packet::COLS_Packet(const jdeadlylist<CollisionSphere>& spheres)
    : MDB_Packet("COLS"), spheres(spheres), count(static_cast<uint32_t>(spheres.GetCount())) {
    FinishSize();
}

void COLS_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    // Uses the count taken at construction so the data matches the stored size: 3 spheres give 12
    // + 8 * 3 = 36 bytes. The list must not shrink in between.
    out.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const CollisionSphere* sphere = spheres.Get(static_cast<int32_t>(i));
        out.I32(sphere->boneIndex);
        out.F32(sphere->radius);
    }
}
