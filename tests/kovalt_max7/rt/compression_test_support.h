/*
 * Carries a list of contents through the run-time encoder into one stored section and back through
 * the reader's decoder. CompressContents produces the stored bytes; DecompressContents needs the
 * same type and the contents' sizes in the same order, which SizesOf derives, and its output is
 * meant to be compared with Concatenated. The remaining helpers supply input: seeded random bytes
 * and files from a model directory.
 */
#pragma once
// Helpers of the compression tests: code contents into one section with the run-time encoder
// and decode it with the reader's decoder.

#include "kovalt2/lib/kovalt2_decompress.h"
#include "kovalt_max7/rt/kovalt_section_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kovalt_test {

using bytes = std::vector<uint8_t>;

inline bytes
CompressContents(uint32_t Type, const std::vector<bytes>& Contents,
                 kovalt::compression_effort Effort = kovalt::compression_effort::Reference) {
    uint64_t Expanded = 0;
    for (const bytes& Content : Contents) {
        Expanded += Content.size();
    }
    // The encoder is told the total size and the number of contents before it sees any data, hence
    // the summing loop above.
    kovalt::section_encoder* Encoder = kovalt::BeginSectionEncoder(
        Type, static_cast<uint32_t>(Expanded), static_cast<uint32_t>(Contents.size()), Effort);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded and
    // an empty section returned.
    EXPECT_NE(Encoder, nullptr);
    if (!Encoder) {
        return {};
    }
    for (const bytes& Content : Contents) {
        EXPECT_TRUE(kovalt::EncodeSectionContent(Encoder, Content.data(),
                                                 static_cast<uint32_t>(Content.size())));
    }
    const uint8_t* Data = nullptr;
    uint32_t Size = 0;
    EXPECT_TRUE(kovalt::EndSectionEncoder(Encoder, &Data, &Size));
    // Copied out before the encoder that handed over the pointer is freed.
    bytes Stored(Data, Data + Size);
    kovalt::FreeSectionEncoder(Encoder);
    return Stored;
}

struct decode_result {
    bool Ok;
    std::string Error;
    bytes Expanded;
    kovalt2::section_decode_trace Trace;
};

inline decode_result DecompressContents(uint32_t Type, const bytes& Stored,
                                        const std::vector<uint32_t>& Sizes) {
    decode_result Result;
    uint64_t Expanded = 0;
    for (uint32_t Size : Sizes) {
        Expanded += Size;
    }
    // Filled with 0xCD so that bytes the decoder leaves unwritten do not pass for decoded zeros.
    Result.Expanded.assign(Expanded, 0xCD);
    Result.Ok = kovalt2::DecompressSection(
        Type, Stored.data(), Stored.size(), Result.Expanded.data(), Expanded, Sizes.data(),
        static_cast<uint32_t>(Sizes.size()), Result.Error, &Result.Trace);
    return Result;
}

inline std::vector<uint32_t> SizesOf(const std::vector<bytes>& Contents) {
    std::vector<uint32_t> Sizes;
    for (const bytes& Content : Contents) {
        Sizes.push_back(static_cast<uint32_t>(Content.size()));
    }
    return Sizes;
}

inline bytes Concatenated(const std::vector<bytes>& Contents) {
    bytes All;
    for (const bytes& Content : Contents) {
        All.insert(All.end(), Content.begin(), Content.end());
    }
    return All;
}

inline bytes RandomBytes(size_t Size, uint32_t Seed) {
    std::mt19937 Generator(Seed);
    bytes Data(Size);
    for (auto& Byte : Data) {
        // Keeps the low 8 bits of each draw. The standard fixes the mt19937 sequence, so a seed
        // gives the same bytes everywhere.
        Byte = static_cast<uint8_t>(Generator());
    }
    return Data;
}

inline bytes ReadFileBytes(const std::string& Path) {
    std::ifstream File(Path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error.
    return bytes(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

inline const char* TestModelDirectory() {
    return "/usr/share/assimp/models";
}

} // namespace kovalt_test
