// Little-endian, buffered writing of MDB records to a stdio stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Holds up to 4096 bytes back until Flush or destruction. It doesn't close the stream, which must
// stay open until the writer is gone.
class MDB_Writer {
public:
    explicit MDB_Writer(FILE* stream) : stream(stream) {}
    // A copy would carry the same pending bytes and write them twice.
    MDB_Writer(const MDB_Writer&) = delete;
    MDB_Writer& operator=(const MDB_Writer&) = delete;
    ~MDB_Writer() { Flush(); }

    void U8(uint8_t value) { Bytes(&value, 1); }
    void U16(uint16_t value);
    void U32(uint32_t value);
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void U64(uint64_t value);
    void F32(float value);
    void F32x3(const float* values) {
        F32(values[0]);
        F32(values[1]);
        F32(values[2]);
    }
    void Bytes(const void* data, size_t size);
    void Flush();

private:
    FILE* stream;
    uint8_t buffer[4096];
    size_t used = 0;
};
