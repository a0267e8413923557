// The MDB container: a header, a table of packet offsets, then the packets back to back.
#pragma once

#include "drovik/Drov_File.h"
#include "drovik/jlist.h"

#include <cstdint>
#include <cstdio>

class MDB_Writer;

// Anything written to an MDB file. GetSize is exactly the number of bytes Write produces.
class MDB_Element {
public:
    virtual ~MDB_Element() = default;
    virtual uint32_t GetSize() const = 0;
    virtual void Write(FILE* stream) const = 0;
};

class MDB_Header : public MDB_Element {
public:
    MDB_Header();
    uint32_t GetSize() const override { return 8; }
    void Write(FILE* stream) const override;

    char magic[4];
    uint16_t majorVersion;
    uint16_t minorVersion;
};

class MDB_PacketTable : public MDB_Element {
public:
    struct PacketIndex {
        char type[4];
        uint32_t offset;
    };

    uint32_t GetSize() const override { return 4 + 8 * count; }
    void Write(FILE* stream) const override;

    uint32_t count = 0;
    jdeadlylist<PacketIndex> entries;
};

// The common head of every packet: a four-letter type and the size of what follows the head.
class MDB_Packet : public MDB_Element {
public:
    static constexpr uint32_t kHeadSize = 8;

    // The type tag as text (four characters, not terminated in the file).
    const char* GetTypeTag() const { return type; }
    uint32_t GetSizeField() const { return size; }

    // Sets the size field; called once the contents are complete.
    void FinishSize() { size = GetSize() - kHeadSize; }

protected:
    explicit MDB_Packet(const char* typeTag);
    void WriteHead(MDB_Writer& out) const;

private:
    char type[5];
    uint32_t size = 0;
};

class MDB_File : public Drov_File {
public:
    MDB_File(const std::string& fileName, const char* mode);
    // Not open yet: OpenReplacing (or Open) opens it.
    MDB_File();
    ~MDB_File() override;

    // Takes ownership of a finished packet and gives it a table entry.
    void AddPacket(MDB_Packet* packet);
    // Sets every table entry to the file position of its packet.
    void UpdateOffsets();
    // Writes every element in order; false (with the reason in GetError) when the stream
    // is not open or reported an error.
    bool WriteElements();

    MDB_Header header;
    MDB_PacketTable table;
    jlist<MDB_Element> elements;
    jdeadlylist<MDB_Packet> packets;
};
