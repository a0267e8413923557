// Cases that pin the stored format of the compressors, and the reader's refusal of streams
// that do not decode exactly.

#include "compression_test_support.h"

#include "kovalt_max7/rt/kovalt_pakko0_model.h"

#include <map>
#include <set>

namespace kovalt_test {
namespace {

using kovalt2::model_kind;

uint32_t WordAt(const bytes& Data, size_t Offset) {
    return uint32_t(Data[Offset]) | uint32_t(Data[Offset + 1]) << 8 |
           uint32_t(Data[Offset + 2]) << 16 | uint32_t(Data[Offset + 3]) << 24;
}

// One byte codes as an escaped length symbol 0 (uniform over 65) and an escaped literal
// (uniform over 256). By hand: the escapes take the whole range, 0 of 65 leaves a range of
// 2^31 / 65 = 33038209, 'A' of 256 gives Low = 65 * 129055 and Range 129055; the flush
// shifts out one byte (0) and writes Low = 0x7FFFDF00 as FF FF BE 00.
TEST(CompressionFormat, Pakko1OneByteSection) {
    bytes Stored = CompressContents(2, {{0x41}, {}, {}});
    ASSERT_EQ(Stored.size(), 36u + 5u);
    EXPECT_EQ(WordAt(Stored, 0), 256u + 0x3FFFFu * 512);
    EXPECT_EQ(WordAt(Stored, 4), 2u + 1024u * 512);  // one literal held, no offsets
    EXPECT_EQ(WordAt(Stored, 8), 0x02010101u);       // length model 0 held one symbol
    EXPECT_EQ(WordAt(Stored, 16), 1u + 1024u * 512); // the empty contents hold nothing
    EXPECT_EQ(WordAt(Stored, 20), 0x01010101u);
    EXPECT_EQ(bytes(Stored.begin() + 36, Stored.end()), (bytes{0x00, 0xFF, 0xFF, 0xBE, 0x00}));
}

TEST(CompressionFormat, OneByteIsOneEscapedLiteral) {
    for (uint32_t Type : {1u, 2u}) {
        bytes Stored = CompressContents(Type, {{0x41}, {}, {}});
        decode_result Result = DecompressContents(Type, Stored, {1, 0, 0});
        ASSERT_TRUE(Result.Ok) << Result.Error;
        ASSERT_EQ(Result.Trace.Tokens.size(), 1u);
        EXPECT_EQ(Result.Trace.Tokens[0].Distance, 0u);
        ASSERT_EQ(Result.Trace.Escapes.size(), 2u);
        EXPECT_EQ(Result.Trace.Escapes[0].Kind, model_kind::Length);
        EXPECT_EQ(Result.Trace.Escapes[0].ModelIndex, 0u);
        EXPECT_EQ(Result.Trace.Escapes[0].Symbol, 0u);
        EXPECT_EQ(Result.Trace.Escapes[1].Kind, model_kind::Literal);
        EXPECT_EQ(Result.Trace.Escapes[1].Symbol, 0x41u);
    }
    // Pakko-0 writes whole 32-bit words.
    EXPECT_EQ(CompressContents(1, {{0x41}, {}, {}}).size() % 4, 0u);
}

TEST(CompressionFormat, EqualBytesAreOneLiteralAndMatchesAtDistanceOne) {
    for (uint32_t Type : {1u, 2u}) {
        decode_result Result = DecompressContents(
            Type, CompressContents(Type, {bytes(1000, 0x5A), {}, {}}), {1000, 0, 0});
        ASSERT_TRUE(Result.Ok) << Result.Error;
        const auto& Tokens = Result.Trace.Tokens;
        ASSERT_GE(Tokens.size(), 2u);
        EXPECT_EQ(Tokens[0].Distance, 0u);
        for (size_t i = 1; i < Tokens.size(); ++i) {
            EXPECT_EQ(Tokens[i].Distance, 1u) << "token " << i << " type " << Type;
            EXPECT_LE(Tokens[i].Length, 512u);
        }
        EXPECT_EQ(Tokens[1].Length, 512u);
    }
}

// A candidate of exactly 128 bytes is cut to 61 (62..128 become 61); one of 129 to 128.
TEST(CompressionFormat, MatchCandidatesOf128And129Bytes) {
    for (uint32_t Type : {1u, 2u}) {
        for (uint32_t Candidate : {128u, 129u}) {
            bytes Block = RandomBytes(Candidate, 20 + Candidate);
            bytes Gap = RandomBytes(64, 30);
            bytes Data = Block;
            Data.insert(Data.end(), Gap.begin(), Gap.end());
            Data.insert(Data.end(), Block.begin(), Block.end());
            Data.push_back(static_cast<uint8_t>(Gap[0] ^ 0xFF)); // the repeat ends here
            uint32_t Repeat = Candidate + 64;
            decode_result Result = DecompressContents(Type, CompressContents(Type, {Data, {}, {}}),
                                                      {uint32_t(Data.size()), 0, 0});
            ASSERT_TRUE(Result.Ok) << Result.Error;
            bool Found = false;
            for (const auto& Token : Result.Trace.Tokens) {
                if (Token.Position == Repeat) {
                    Found = true;
                    EXPECT_EQ(Token.Distance, Repeat);
                    EXPECT_EQ(Token.Length, Candidate == 128 ? 61u : 128u)
                        << "type " << Type << " candidate " << Candidate;
                }
            }
            EXPECT_TRUE(Found);
        }
    }
}

// Once a model holds its whole alphabet its escape is gone; random data fills every literal
// model long before it ends, and no symbol seen there is dropped again.
TEST(CompressionFormat, NoEscapeOnceAModelIsFull) {
    for (uint32_t Type : {1u, 2u}) {
        bytes Data = RandomBytes(120000, 40);
        decode_result Result =
            DecompressContents(Type, CompressContents(Type, {Data, {}, {}}), {120000, 0, 0});
        ASSERT_TRUE(Result.Ok) << Result.Error;
        std::set<uint32_t> Full;
        size_t LiteralEscapes = 0;
        for (const auto& Escape : Result.Trace.Escapes) {
            if (Escape.Kind != model_kind::Literal) {
                continue;
            }
            ++LiteralEscapes;
            EXPECT_FALSE(Full.count(Escape.ModelIndex)) << "escape in a full literal model";
            if (Escape.HeldAfter == 256) {
                Full.insert(Escape.ModelIndex);
            }
        }
        EXPECT_EQ(Full.size(), Type == 2 ? 4u : 1u);
        EXPECT_EQ(LiteralEscapes, 256u * Full.size());
    }
}

// Coding with a Pakko-0 model whose total reached 0x4000 rescales first: a symbol whose count
// is 1 is dropped and must be escaped again; the other counts halve.
TEST(CompressionFormat, Pakko0RescalesAt0x4000) {
    auto Model = std::make_unique<kovalt::pakko0_model<256>>();
    Model->Reset();
    kovalt::coded_output Output;
    ASSERT_TRUE(kovalt::BeginCodedOutput(Output, nullptr, 1 << 16));
    kovalt::arithmetic_encoder Coder;
    kovalt::BeginArithmeticEncoder(Coder, Output);
    EXPECT_TRUE(Model->Encode(Coder, 'b')); // new: count 2
    EXPECT_TRUE(Model->Encode(Coder, 'a'));
    while (Model->Total < kovalt::Pakko0RescaleTotal) {
        EXPECT_FALSE(Model->Encode(Coder, 'a'));
    }
    uint32_t CountOfA = Model->HeldCount('a');
    EXPECT_FALSE(Model->Encode(Coder, 'a')); // first rescale: 'b' halves to 1
    EXPECT_EQ(Model->HeldCount('b'), 1u);
    EXPECT_EQ(Model->HeldCount('a'), CountOfA / 2 + 1);
    while (Model->Total < kovalt::Pakko0RescaleTotal) {
        Model->Encode(Coder, 'a');
    }
    Model->Encode(Coder, 'a'); // second rescale drops 'b'
    EXPECT_EQ(Model->HeldCount('b'), 0u);
    EXPECT_EQ(Model->Held, 1u);
    EXPECT_TRUE(Model->Encode(Coder, 'b')); // escaped again
    kovalt::EndCodedOutput(Output);
}

// The same in a whole section: offsets seen once are dropped by the offset model's rescaling
// and escaped again later in the content, and the reader reproduces it.
TEST(CompressionFormat, Pakko0DroppedSymbolsAreEscapedAgain) {
    bytes Data;
    bytes Words = RandomBytes(1 << 16, 50);
    std::mt19937 Generator(51);
    while (Data.size() < 600000) {
        size_t From = Generator() % (Words.size() - 16);
        Data.insert(Data.end(), Words.begin() + From, Words.begin() + From + 6 + Generator() % 10);
    }
    decode_result Result =
        DecompressContents(1, CompressContents(1, {Data, {}, {}}), {uint32_t(Data.size()), 0, 0});
    ASSERT_TRUE(Result.Ok) << Result.Error;
    std::map<std::pair<int, uint32_t>, int> Escapes;
    int Repeated = 0;
    for (const auto& Escape : Result.Trace.Escapes) {
        if (++Escapes[{int(Escape.Kind) * 256 + int(Escape.ModelIndex), Escape.Symbol}] == 2) {
            ++Repeated;
        }
    }
    EXPECT_GT(Repeated, 0);
}

TEST(CompressionFormat, UncompressedSectionIsTheConcatenation) {
    bytes Data = {1, 2, 3, 4, 5};
    decode_result Result = DecompressContents(0, Data, {2, 0, 3});
    ASSERT_TRUE(Result.Ok) << Result.Error;
    EXPECT_EQ(Result.Expanded, Data);
    EXPECT_FALSE(DecompressContents(0, Data, {2, 0, 4}).Ok);
}

// Streams that do not decode exactly are refused, whatever is wrong with them.
TEST(CompressionHostile, DamagedStreamsAreRefusedWithoutOverrun) {
    bytes Text = ReadFileBytes(std::string(TestModelDirectory()) + "/OBJ/spider.obj");
    Text.resize(20000);
    std::vector<bytes> Contents = {Text, RandomBytes(3000, 60), bytes(500, 0)};
    std::vector<uint32_t> Sizes = SizesOf(Contents);
    for (uint32_t Type : {1u, 2u}) {
        bytes Stored = CompressContents(Type, Contents);
        ASSERT_TRUE(DecompressContents(Type, Stored, Sizes).Ok);

        bytes Truncated(Stored.begin(), Stored.end() - 4);
        decode_result Short = DecompressContents(Type, Truncated, Sizes);
        EXPECT_FALSE(Short.Ok);
        EXPECT_NE(Short.Error.find("corrupt"), std::string::npos) << Short.Error;

        bytes Longer = Stored;
        Longer.insert(Longer.end(), {0, 0, 0, 0});
        EXPECT_FALSE(DecompressContents(Type, Longer, Sizes).Ok);
        EXPECT_FALSE(
            DecompressContents(Type, bytes(Stored.begin(), Stored.begin() + 20), Sizes).Ok);

        std::vector<uint32_t> WrongSizes = {Sizes[0], Sizes[1] + 1, Sizes[2]};
        EXPECT_FALSE(DecompressContents(Type, Stored, WrongSizes).Ok);

        bytes WrongHeader = Stored;
        WrongHeader[4] ^= 1;
        EXPECT_FALSE(DecompressContents(Type, WrongHeader, Sizes).Ok);

        std::mt19937 Generator(61);
        int Refused = 0;
        for (int Trial = 0; Trial < 200; ++Trial) {
            bytes Damaged = Stored;
            size_t At = 36 + Generator() % (Damaged.size() - 36);
            Damaged[At] ^= static_cast<uint8_t>(1 + Generator() % 255);
            decode_result Result = DecompressContents(Type, Damaged, Sizes);
            Refused += !Result.Ok;
        }
        EXPECT_GT(Refused, 150) << "type " << Type;
    }
    EXPECT_FALSE(DecompressContents(3, bytes(40, 0), {4, 0, 0}).Ok);
}

} // namespace
} // namespace kovalt_test
