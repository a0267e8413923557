/*
 * Turns one sub-mesh into a fixed-size billboard record, written as binary or printed as readable
 * text. The converting constructor first runs the empty one, then fills name, material, position
 * and extent from the mesh, and settles the size last.
 */
#include "drovik/Drov_MDBPacket_BILL.h"

#include "drovik/AutoMesh.h"

#include "drovik/MDB_Writer.h"

BILL_Packet::BILL_Packet() : MDB_Packet("BILL") {
    FinishSize();
}

void BILL_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "BILL_Packet::SetName", "Drov_MDBPacket_BILL", 36);
}

void BILL_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    // The 8-byte head, 32-byte name, 160-byte material, 12-byte position and two 4-byte extents
    // make up the 220 bytes that GetSize reports, so a field added here must be counted there too.
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    material.Write(out);
    out.F32x3(position);
    out.F32(width);
    out.F32(height);
}

void BILL_Packet::Print(FILE* stream) const {
    std::fprintf(stream, "Billboard Name: %s\n", MDB_NameText(name).c_str());
    // "%02.f" for y is the log's long-standing form.
    std::fprintf(stream, "  Pos:  %0.2f, %02.f, %0.2f\n", position[0], position[1], position[2]);
    std::fprintf(stream, "  W x H: %0.2f x %0.2f\n", width, height);
}

BILL_Packet::BILL_Packet(AutoMesh& source, int subMesh) : BILL_Packet() {
    SetName(source.GetSubMesh(subMesh)->name);
    MDB_FillMaterial(material, source, subMesh,
                     kMDBFillDiffuseTint | kMDBFillNormal | kMDBFillValues);
    MDB_PlacementPosition(source.GetObjectTransform(), position);
    MDB_BillboardExtent(source, width, height);
    FinishSize();
}
