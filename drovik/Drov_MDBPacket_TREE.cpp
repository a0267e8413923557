/*
 * Records where a tree node stands at time 0, under a name made of its digit-free base and a
 * number read from the object's parameters. Drov_PlacementBaseName supplies the base here and for
 * PART_Packet.
 */
#include "drovik/Drov_MDBPacket_TREE.h"

#include "host/sdk/inode.h"
#include "host/sdk/param_block.h"

#include "drovik/MDB_Writer.h"

#include <cctype>

std::string Drov_PlacementBaseName(const std::string& name) {
    size_t start = 0;
    // The cast matters because isdigit is undefined for negative char values.
    while (start < name.size() && std::isdigit(static_cast<unsigned char>(name[start])))
        ++start;
    size_t end = start;
    while (end < name.size() && !std::isdigit(static_cast<unsigned char>(name[end])))
        ++end;
    // For "12oak03b" start is 2 and end is 5, giving "oak"; what follows the second digit run is
    // dropped. A name of digits alone, or an empty one, gives an empty string.
    return name.substr(start, end - start);
}

TREE_Packet::TREE_Packet() : MDB_Packet("TREE") {
    FinishSize();
}

void TREE_Packet::SetName(const std::string& text) {
    MDB_StoreName(name, kNameSize, text,
                  "Tried to set packet name greater than 31 chars:  ", "TREE_Packet::SetName",
                  "Drov_MDBPacket_TREE", 24);
}

void TREE_Packet::Write(FILE* stream) const {
    MDB_Writer out(stream);
    WriteHead(out);
    // This name field is 64 bytes, twice the usual size, so the record is 8 + 64 + 12 + 4 = 88
    // bytes.
    out.Bytes(name, kNameSize);
    out.F32x3(position);
    out.U32(number);
}

void TREE_Packet::WriteLine(FILE* stream) const {
    std::fprintf(stream, "%s %f %f %f %d\n", MDB_NameText(name, kNameSize).c_str(), position[0],
                 position[1], position[2], static_cast<int>(number));
}

TREE_Packet::TREE_Packet(INode* node) : TREE_Packet() {
    Object* object = node->GetObjectRef();
    IParamBlock2* block = object ? object->GetParamBlock(0) : nullptr;
    // Takes the first parameter of the first block at time 0, or 0 if the node has no object,
    // block or parameters.
    number = block && block->NumParams() > 0
                 ? static_cast<uint32_t>(block->GetInt(block->IndextoID(0), 0))
                 : 0;
    // The number must be known by now: "oak03" with number 7 is stored as "oak7", so the scene's
    // own numbering is lost.
    SetName(Drov_PlacementBaseName(node->GetName()) + std::to_string(number));
    MDB_PlacementPosition(node->GetObjectTM(0), position);
    FinishSize();
}
