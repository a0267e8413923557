// Round trips of both compressors: every section the run-time encoder writes must decode,
// through the reader's decoder, to exactly its contents.

#include "compression_test_support.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace kovalt_test {
namespace {

// Distances in bytes for RepeatAtDistance: 0x3FFFF is 262143 and 0x3FFF8 is 262136. The two repeat
// cases put a copy exactly at the distance and one byte past it. Both cases run with both types,
// so each coder also meets the other's boundary.
constexpr uint32_t Pakko1Window = 0x3FFFF;
constexpr uint32_t Pakko0Window = 0x3FFF8;

bytes Repeated(size_t Size, uint8_t Value) {
    return bytes(Size, Value);
}

bytes TextOfSize(size_t Size) {
    bytes Text = ReadFileBytes(std::string(TestModelDirectory()) + "/OBJ/spider.obj");
    bytes Result;
    // Whole copies of the file are appended until Size is reached. An unreadable file reads as
    // empty, and without the second condition the loop would then never end; the resize below
    // would give Size zero bytes instead.
    while (Result.size() < Size && !Text.empty()) {
        Result.insert(Result.end(), Text.begin(), Text.end());
    }
    Result.resize(Size);
    return Result;
}

// A grid of positions and normals as a vertex array stores them.
bytes VertexFloats(size_t Vertices) {
    bytes Data(Vertices * 24);
    for (size_t i = 0; i < Vertices; ++i) {
        // Rows of 64 vertices: vertex 200 gets X = 200 % 64 = 8 and Z = 200 / 64 = 3, the division
        // being an integer one.
        float X = float(i % 64), Z = float(i / 64);
        float Values[6] = {X, std::sin(X * 0.1f) * std::cos(Z * 0.1f), Z, 0.0f, 1.0f, 0.0f};
        std::memcpy(Data.data() + i * 24, Values, 24);
    }
    return Data;
}

// A block that comes back exactly Distance bytes later, random filler in between.
bytes RepeatAtDistance(uint32_t Distance, uint32_t Seed) {
    // The extra 4096 bytes make room for the copy at the end. Distance must be at least 4096,
    // since memcpy may not be given overlapping ranges.
    bytes Data = RandomBytes(Distance + 4096, Seed);
    std::memcpy(Data.data() + Distance, Data.data(), 4096);
    return Data;
}

// Geometrically distributed bytes: a few very frequent symbols and a long tail seen once or
// twice, so that rescaling drops symbols which must be escaped again.
bytes SkewedBytes(size_t Size, uint32_t Seed) {
    std::mt19937 Generator(Seed);
    // Zero comes up with probability 0.08 and each further value is 0.92 times as likely as the
    // one before. Draws above 255 are capped before the cast, which would otherwise wrap them back
    // to frequent small values.
    std::geometric_distribution<int> Geometric(0.08);
    bytes Data(Size);
    for (auto& Byte : Data) {
        Byte = static_cast<uint8_t>(std::min(Geometric(Generator), 255));
    }
    return Data;
}

// Contents is a function so that the data is generated, and model files are read, when a test runs
// and not while the static table is built.
struct round_trip_case {
    const char* Name;
    std::function<std::vector<bytes>()> Contents;
};

// Each case supplies three contents, with empty ones filling up the places it does not need.
const round_trip_case RoundTripCases[] = {
    {"empty contents",
     [] {
         return std::vector<bytes>{{}, {}, {}};
     }},
    {"empty around text",
     [] {
         return std::vector<bytes>{{}, TextOfSize(3000), {}};
     }},
    {"one byte",
     [] {
         return std::vector<bytes>{{0x41}, {}, {}};
     }},
    {"one byte each",
     [] {
         return std::vector<bytes>{{0x00}, {0xFF}, {0x41}};
     }},
    {"1000 equal bytes",
     [] {
         return std::vector<bytes>{Repeated(1000, 7), Repeated(1000, 0), Repeated(1, 7)};
     }},
    {"long run",
     [] {
         return std::vector<bytes>{Repeated(300000, 0xAA), {1, 2}, {}};
     }},
    {"random",
     [] {
         return std::vector<bytes>{RandomBytes(5000, 1), RandomBytes(7, 2), {9}};
     }},
    {"text",
     [] {
         return std::vector<bytes>{TextOfSize(20000), TextOfSize(500), {}};
     }},
    {"sizes around 1024",
     [] {
         return std::vector<bytes>{TextOfSize(1023), TextOfSize(1024), TextOfSize(1025)};
     }},
    {"sizes around 65536",
     [] {
         return std::vector<bytes>{TextOfSize(65535), SkewedBytes(65536, 3), RandomBytes(65537, 4)};
     }},
    {"repeat at the Pakko-1 window",
     [] {
         return std::vector<bytes>{
             RepeatAtDistance(Pakko1Window, 5), RepeatAtDistance(Pakko1Window + 1, 6), {}};
     }},
    {"repeat at the Pakko-0 window",
     [] {
         return std::vector<bytes>{
             RepeatAtDistance(Pakko0Window, 7), RepeatAtDistance(Pakko0Window + 1, 8), {}};
     }},
    {"full alphabets and rescaling",
     [] {
         return std::vector<bytes>{RandomBytes(200000, 9), SkewedBytes(150000, 10),
                                   TextOfSize(80000)};
     }},
    {"vertex floats",
     [] {
         return std::vector<bytes>{VertexFloats(8000), {}, VertexFloats(100)};
     }},
    {"real model file",
     [] {
         bytes File = ReadFileBytes(std::string(TestModelDirectory()) +
                                    "/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb");
         // Integer division: the last slice runs to the end of the file and so takes the
         // remainder. A size of 10 would split into 3, 3 and 4.
         size_t Third = File.size() / 3;
         return std::vector<bytes>{bytes(File.begin(), File.begin() + Third),
                                   bytes(File.begin() + Third, File.begin() + 2 * Third),
                                   bytes(File.begin() + 2 * Third, File.end())};
     }},
};

using kovalt::compression_effort;

// The order in the tuple is type, effort, case. The structured binding in the test, the std::get
// indices in CaseName and the Combine arguments all rely on it.
class RoundTrip
    : public ::testing::TestWithParam<std::tuple<uint32_t, compression_effort, round_trip_case>> {};

TEST_P(RoundTrip, DecodesToTheContents) {
    auto [Type, Effort, Case] = GetParam();
    std::vector<bytes> Contents = Case.Contents();
    bytes Stored = CompressContents(Type, Contents, Effort);
    decode_result Result = DecompressContents(Type, Stored, SizesOf(Contents));
    ASSERT_TRUE(Result.Ok) << Result.Error;
    EXPECT_TRUE(Result.Expanded == Concatenated(Contents));
    // Incompressible data may grow, but never beyond the buffer the format reserves for it.
    size_t Expanded = Result.Expanded.size();
    // The bound is 12 bytes per content, nine eighths of the expanded size rounded up, and 8 more.
    // One byte in three contents gives 36 + (9 + 7) / 8 + 8 = 46; three empty contents give 44.
    EXPECT_LE(Stored.size(), 12 * Contents.size() + (9 * Expanded + 7) / 8 + 8);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// type and effort go in front. Type 2 with Best and "one byte" becomes Pakko1_Best_one_byte.
std::string CaseName(const ::testing::TestParamInfo<RoundTrip::ParamType>& Info) {
    std::string Name = std::string(std::get<0>(Info.param) == 1 ? "Pakko0_" : "Pakko1_") +
                       (std::get<1>(Info.param) == compression_effort::Best ? "Best_" : "") +
                       std::get<2>(Info.param).Name;
    for (char& C : Name) {
        if (!std::isalnum(static_cast<unsigned char>(C))) {
            C = '_';
        }
    }
    return Name;
}

// Two types times two efforts times 15 cases make 60 tests.
INSTANTIATE_TEST_SUITE_P(BothTypes, RoundTrip,
                         ::testing::Combine(::testing::Values(1u, 2u),
                                            ::testing::Values(compression_effort::Reference,
                                                              compression_effort::Best),
                                            ::testing::ValuesIn(RoundTripCases)),
                         CaseName);

// The reference parse is what every earlier export wrote: its bytes stay exactly these.
uint64_t Fingerprint(const bytes& Data) {
    // Each byte is xored in before the multiplication, which wraps modulo 2^64, so the order of
    // bytes matters. Changing either constant would invalidate the expected values in
    // ReferenceBytesStayTheSame.
    uint64_t Hash = 1469598103934665603ull;
    for (uint8_t Byte : Data) {
        Hash = (Hash ^ Byte) * 1099511628211ull;
    }
    return Hash;
}

// The effort is left to CompressContents' default, Reference. The expected values also depend on
// the generated input: a change to TextOfSize, VertexFloats, SkewedBytes or the seed alters them
// without any change in the encoder.
TEST(CompressionEfforts, ReferenceBytesStayTheSame) {
    std::vector<bytes> Contents = {TextOfSize(20000), VertexFloats(3000), SkewedBytes(30000, 12)};
    EXPECT_EQ(Fingerprint(CompressContents(1, Contents)), 0x8e17357b2eb7109aull);
    EXPECT_EQ(Fingerprint(CompressContents(2, Contents)), 0x71d9dbad0bca0f6full);
}

// The price-driven parse codes real data smaller than the reference parse.
TEST(CompressionEfforts, BestIsSmallerOnRealData) {
    bytes Model = ReadFileBytes(std::string(TestModelDirectory()) + "/X/Testwuson.X");
    for (const bytes& Data : {TextOfSize(60000), VertexFloats(10000), Model}) {
        for (uint32_t Type : {1u, 2u}) {
            size_t Reference = CompressContents(Type, {Data, {}, {}}).size();
            size_t Best = CompressContents(Type, {Data, {}, {}}, compression_effort::Best).size();
            EXPECT_LT(Best, Reference) << "type " << Type << ", " << Data.size() << " bytes";
        }
    }
}

// Models and parser start afresh for every content while the coder runs on: a content codes
// to the same tokens whether it comes first or after others.
TEST(CompressionContents, EachContentCodesAsIfAlone) {
    bytes Text = TextOfSize(30000);
    for (uint32_t Type : {1u, 2u}) {
        std::vector<bytes> Alone = {Text, {}, {}};
        // The same text now follows 40000 bytes of quite different statistics, so any model state
        // carried over would show as different tokens.
        std::vector<bytes> After = {SkewedBytes(40000, 11), Text, {}};
        decode_result First =
            DecompressContents(Type, CompressContents(Type, Alone), {30000, 0, 0});
        decode_result Second =
            DecompressContents(Type, CompressContents(Type, After), {40000, 30000, 0});
        ASSERT_TRUE(First.Ok && Second.Ok) << First.Error << Second.Error;
        std::vector<kovalt2::decoded_token> FirstTokens, SecondTokens;
        for (const auto& Token : First.Trace.Tokens) {
            // The content index is set to 0 on both sides, because the text is content 0 in one
            // section and content 1 in the other. Positions are kept and must agree despite the
            // 40000 bytes in front.
            FirstTokens.push_back({0, Token.Position, Token.Length, Token.Distance});
        }
        for (const auto& Token : Second.Trace.Tokens) {
            if (Token.Content == 1) {
                SecondTokens.push_back({0, Token.Position, Token.Length, Token.Distance});
            }
        }
        // The sizes must match first, or the memcmp below could read past the shorter list. It
        // compares raw struct bytes, so padding in decoded_token would take part too.
        ASSERT_EQ(FirstTokens.size(), SecondTokens.size()) << "type " << Type;
        EXPECT_EQ(0, std::memcmp(FirstTokens.data(), SecondTokens.data(),
                                 FirstTokens.size() * sizeof(kovalt2::decoded_token)));
    }
}

} // namespace
} // namespace kovalt_test
