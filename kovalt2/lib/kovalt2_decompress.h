#pragma once
// Decoders of compressed section data: Pakko-0 (type 1) and Pakko-1 (type 2).
//
// Stored data of a compressed section is one 12-byte header per content (the section's three
// parts), then one coded stream that runs on across the contents. The decoders treat it as
// hostile: whatever the bytes hold, nothing is read or written out of bounds, and anything
// that does not decode to exactly the announced contents (with matching headers and no bytes
// left over) is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kovalt2 {

constexpr uint32_t SectionCompressionNone = 0;
constexpr uint32_t SectionCompressionPakko0 = 1;
constexpr uint32_t SectionCompressionPakko1 = 2;

// What a decode saw, for inspection and tests.
struct decoded_token {
    uint32_t Content;
    uint32_t Position; // offset in the content
    uint32_t Length;   // 1 for a literal
    uint32_t Distance; // 0 for a literal
};

enum class model_kind : uint8_t { Length, Literal, OffsetLow, OffsetHigh, OffsetMid };

struct decoded_escape {
    uint32_t Content;
    model_kind Kind;
    uint32_t ModelIndex; // context of a length model, P mod 4 of a literal model, ...
    uint32_t Symbol;
    uint32_t HeldAfter; // distinct symbols the model holds once this one is added
};

struct section_decode_trace {
    std::vector<decoded_token> Tokens;
    std::vector<decoded_escape> Escapes;
};

// The expanded bytes of a section as a decode produces them. A growing output starts small
// and doubles as bytes arrive, never beyond Limit (the section's expanded size), so that a
// header announcing more than its stream holds costs only what the stream really produced.
class section_output {
public:
    // Writes into Fixed, which holds Limit bytes already.
    section_output(uint8_t* Fixed, uint64_t Limit);
    // Grows memory of its own, aligned to Alignment (a power of two); Release hands it over.
    section_output(uint64_t Limit, uint32_t Alignment);
    section_output(const section_output&) = delete;
    section_output& operator=(const section_output&) = delete;
    ~section_output();

    uint8_t* Data() const { return Data_; }
    uint64_t Capacity() const { return Capacity_; }
    // Makes room for the first Bytes bytes (at most Limit); false when memory runs out.
    bool Reserve(uint64_t Bytes) { return Bytes <= Capacity_ || Grow(Bytes); }
    // The grown memory, for the caller to free() (null for a fixed output).
    uint8_t* Release();

private:
    bool Grow(uint64_t Bytes);

    uint8_t* Data_ = nullptr;
    uint64_t Capacity_ = 0;
    uint64_t Limit_ = 0;
    uint32_t Alignment_ = 16;
    bool Owned_ = false;
};

// Decodes into a growing Output (see section_output) what DecompressSection decodes into a
// buffer of ExpandedSize bytes.
bool DecompressSectionInto(uint32_t Type, const uint8_t* Stored, size_t StoredSize,
                           section_output& Output, size_t ExpandedSize,
                           const uint32_t* ContentSizes, uint32_t ContentCount, std::string& Error,
                           section_decode_trace* Trace = nullptr);

// Decodes Stored (StoredSize bytes, compression Type) into Expanded, which receives exactly
// the sum of ContentSizes bytes (ExpandedSize, which must equal that sum). Type 0 is a copy.
// False, with the reason in Error, for anything that does not decode exactly.
bool DecompressSection(uint32_t Type, const uint8_t* Stored, size_t StoredSize, uint8_t* Expanded,
                       size_t ExpandedSize, const uint32_t* ContentSizes, uint32_t ContentCount,
                       std::string& Error, section_decode_trace* Trace = nullptr);

} // namespace kovalt2
