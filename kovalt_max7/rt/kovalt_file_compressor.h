#pragma once
// Section compression for the file builder: takes the three part files of a section one after
// another and writes the section's stored data to the output writer.
//
// Type 0 copies the parts as they are. Types 1 (Pakko-0, obsolete) and 2 (Pakko-1) read each
// part into memory, code it (kovalt_section_encoder) and write content headers and stream in
// one piece at the end.

#include "kovalt_max7/rt/kovalt_section_encoder.h"

#include <cstdint>

namespace kovalt {

struct kovalt_file_writer;
struct section_encoder;

struct kovalt_file_compressor {
    int32_t Type;
    kovalt_file_writer* Writer;
    int64_t DataSize;         // type 0: bytes copied so far
    section_encoder* Encoder; // types 1 and 2
};

// A compressor for a section of ExpandedSize bytes in ContentCount parts; null after logging
// "Unrecognized compression type %d" for a type other than 0, 1, 2, or when memory runs out.
kovalt_file_compressor* BeginCompression(uint32_t ExpandedSize, int32_t ContentCount, int32_t Type,
                                         kovalt_file_writer* Writer,
                                         compression_effort Effort = compression_effort::Reference);

// Adds the part file PartFileName of ContentSize bytes. False when it cannot be read in full or
// the output cannot be written.
bool CompressFileContent(kovalt_file_compressor* Compressor, uint32_t ContentSize,
                         const char* PartFileName, int32_t CopyBufferSize, void* CopyBuffer);

// Writes the stored data (types 1, 2), reports its size and frees the compressor (also on
// failure). True on success.
bool EndCompression(kovalt_file_compressor* Compressor, uint32_t* DataSize);

} // namespace kovalt
