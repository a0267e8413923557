#pragma once
// In-memory coding of one compressed section (types 1 and 2): the content headers, then one
// coded stream that runs on across the contents. Models and parser start afresh for every
// content. The file compressor feeds it the section's part files; tests and benchmarks feed it
// buffers directly.

#include "kovalt_max7/rt/kovalt_coded_output.h"

#include <cstdint>

namespace kovalt {

constexpr uint32_t CompressionNone = 0;
constexpr uint32_t CompressionPakko0 = 1;
constexpr uint32_t CompressionPakko1 = 2;
constexpr uint32_t ContentHeaderSize = 12;

// How hard the parser works: Reference is the fixed greedy-with-lookahead parse, Best the
// price-driven parse (smaller output, slower). Both write the same stored format.
enum class compression_effort : uint32_t { Reference, Best };

struct section_encoder;

// Allocates the state, the models and the output buffer in one group; null on an unknown type
// (not logged here) or when memory runs out.
section_encoder* BeginSectionEncoder(uint32_t Type, uint32_t ExpandedSize, uint32_t ContentCount,
                                     compression_effort Effort = compression_effort::Reference);

// Codes the next content and fills in its header. False when every content was already coded
// or the output could not grow.
bool EncodeSectionContent(section_encoder* Encoder, const uint8_t* Data, uint32_t Size);

// Flushes the coder; Data and Size then describe the stored section data (valid until
// FreeSectionEncoder). False when fewer contents than announced were coded or memory ran out.
bool EndSectionEncoder(section_encoder* Encoder, const uint8_t** Data, uint32_t* Size);

void FreeSectionEncoder(section_encoder* Encoder);

} // namespace kovalt
