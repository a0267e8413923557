/*
 * Records where a particle node stands at time 0, under its name stripped of digits. WriteLine
 * gives the text form and Write the binary one, from the same two fields.
 */
#include "drovik/Drov_MDBPacket_PART.h"

#include "drovik/Drov_MDBPacket_TREE.h"

#include "host/sdk/inode.h"

#include "drovik/MDB_Writer.h"

PART_Packet::PART_Packet() : MDB_Packet("PART") {
    FinishSize();
}

void PART_Packet::SetName(const std::string& text) {
    MDB_StorePacketName(name, text, "PART_Packet::SetName", "Drov_MDBPacket_PART", 23);
}

void PART_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    out.Bytes(name, kMDBNameSize);
    out.F32x3(position);
}

void PART_Packet::WriteLine(FILE* stream) const {
    std::fprintf(stream, "%s %f %f %f\n", MDB_NameText(name).c_str(), position[0], position[1],
                 position[2]);
}

PART_Packet::PART_Packet(INode* node) : PART_Packet() {
    // Nodes numbered apart in the scene share one base name: "fire01" and "fire02" both become
    // "fire".
    SetName(Drov_PlacementBaseName(node->GetName()));
    MDB_PlacementPosition(node->GetObjectTM(0), position);
    FinishSize();
}
