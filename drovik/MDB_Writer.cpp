/*
 * Splits numbers into bytes, lowest first whatever the host's byte order, and gathers them in a
 * fixed buffer that goes to the stream when it is full or flushed.
 */
#include "drovik/MDB_Writer.h"

#include <cstring>

void MDB_Writer::U16(uint16_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    Bytes(bytes, 2);
}

void MDB_Writer::U32(uint32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Bytes(bytes, 4);
}

void MDB_Writer::U64(uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Bytes(bytes, 8);
}

void MDB_Writer::F32(float value) {
    uint32_t bits;
    // Copies the bit pattern; a cast to an integer would convert the value instead.
    std::memcpy(&bits, &value, 4);
    U32(bits);
}

void MDB_Writer::Bytes(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (used == sizeof buffer)
            Flush();
        // With 4090 bytes used, a 10-byte write copies 6, flushes, then copies 4.
        size_t chunk = sizeof buffer - used < size ? sizeof buffer - used : size;
        std::memcpy(buffer + used, bytes, chunk);
        used += chunk;
        bytes += chunk;
        size -= chunk;
    }
}

void MDB_Writer::Flush() {
    if (used > 0 && stream)
        std::fwrite(buffer, 1, used, stream);
    used = 0;
}
