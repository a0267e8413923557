/*
 * Writes a header, an offset table and the packets to a stream in the order they joined elements.
 * AddPacket keeps packets and table entries at matching indexes. UpdateOffsets must run after the
 * last AddPacket, which enlarges the table, and before WriteElements, since new entries hold
 * offset 0.
 */
#include "drovik/MDB_File.h"

#include "drovik/MDB_Writer.h"

#include <cstring>

MDB_Header::MDB_Header() : magic{'R', 'H', 'U', 'N'}, majorVersion(1), minorVersion(12) {}

void MDB_Header::Write(FILE* stream) const {
    MDB_Writer out(stream);
    out.Bytes(magic, 4);
    out.U16(majorVersion);
    out.U16(minorVersion);
}

void MDB_PacketTable::Write(FILE* stream) const {
    MDB_Writer out(stream);
    out.U32(count);
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const PacketIndex* entry = entries.Get(i);
        out.Bytes(entry->type, 4);
        out.U32(entry->offset);
    }
}

MDB_Packet::MDB_Packet(const char* typeTag) : type{} {
    // type is zeroed and has five bytes, so a four-letter tag stays terminated.
    std::strncpy(type, typeTag, 4);
}

void MDB_Packet::WriteHead(MDB_Writer& out) const {
    out.Bytes(type, 4);
    out.U32(size);
}

MDB_File::MDB_File(const std::string& fileName, const char* mode) : Drov_File(fileName, mode) {
    elements.Add(&header);
    elements.Add(&table);
}

MDB_File::MDB_File() {
    elements.Add(&header);
    elements.Add(&table);
}

MDB_File::~MDB_File() {
    Close();
    elements.Clear();
}

void MDB_File::AddPacket(MDB_Packet* packet) {
    packets.Add(packet);
    auto* entry = new MDB_PacketTable::PacketIndex{};
    std::memcpy(entry->type, packet->GetTypeTag(), 4);
    table.entries.Add(entry);
    ++table.count;
    elements.Add(packet);
}

void MDB_File::UpdateOffsets() {
    // With two packets of 40 and 24 bytes the table takes 4 + 8 * 2 = 20, so the offsets are 28
    // and 68.
    uint32_t offset = header.GetSize() + table.GetSize();
    for (int32_t i = 0; i < packets.GetCount(); ++i) {
        table.entries.Get(i)->offset = offset;
        offset += packets.Get(i)->GetSize();
    }
}

bool MDB_File::WriteElements() {
    FILE* stream = GetFILE();
    if (!stream)
        return false;
    for (int32_t i = 0; i < elements.GetCount(); ++i)
        elements.Get(i)->Write(stream);
    return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}
