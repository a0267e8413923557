// One run over a corpus of section-like data from real scene files (vertex arrays, index
// arrays, texture pixels, strings): stored size and compression / decompression speed of
// Pakko-0 and Pakko-1, each with the reference parse and the price-driven "Best" one, beside
// zlib -9, zstd -19 and xz -9. Every Pakko section is decoded by
// the reader's decoder and compared with its input.
//
//     bench_compression [model folder] [--dump folder]
//
// The model folder defaults to /usr/share/assimp/models; --dump also writes each corpus part
// to a file of its name, for profiling a codec on one kind of data.

#include "kovalt2/lib/kovalt2_decompress.h"
#include "kovalt_max7/rt/kovalt_section_encoder.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Name serves twice: as the row label in both printed tables and, with ".bin" added, as the file
// name under --dump.
struct corpus_part {
    std::string Name;
    bytes Data;
};

// Copies raw memory, so numbers land in the corpus in the host's byte order. Data must not point
// into Target, because the insert may reallocate it. A Size of 0 adds nothing.
void Append(bytes& Target, const void* Data, size_t Size) {
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    Target.insert(Target.end(), Bytes, Bytes + Size);
}

// Vertex arrays as an exporter lays them out (position, normal, first UV set, interleaved),
// triangle indices (16-bit where the mesh allows), and the names of nodes and meshes.
void AddScene(const std::string& Path, bytes& Vertices, bytes& Indices, bytes& Strings) {
    // The importer owns the scene it returns, so everything needed is copied into the byte arrays
    // before this function ends.
    Assimp::Importer Importer;
    const aiScene* Scene = Importer.ReadFile(
        Path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenNormals);
    // A model that cannot be read is reported and left out; the corpus is then built from the
    // remaining ones.
    if (!Scene) {
        std::fprintf(stderr, "skipped %s: %s\n", Path.c_str(), Importer.GetErrorString());
        return;
    }
    for (unsigned m = 0; m < Scene->mNumMeshes; ++m) {
        const aiMesh* Mesh = Scene->mMeshes[m];
        // The extra byte keeps the terminating zero, so names stay separated in the joined array:
        // "Box" takes 4 bytes.
        Append(Strings, Mesh->mName.C_Str(), Mesh->mName.length + 1);
        for (unsigned v = 0; v < Mesh->mNumVertices; ++v) {
            // The five floats not listed start at zero. A mesh without normals or UVs therefore
            // still writes 32 bytes per vertex, which keeps the stride the same over the whole
            // array.
            float Vertex[8] = {Mesh->mVertices[v].x, Mesh->mVertices[v].y, Mesh->mVertices[v].z};
            if (Mesh->mNormals) {
                Vertex[3] = Mesh->mNormals[v].x;
                Vertex[4] = Mesh->mNormals[v].y;
                Vertex[5] = Mesh->mNormals[v].z;
            }
            if (Mesh->mTextureCoords[0]) {
                Vertex[6] = Mesh->mTextureCoords[0][v].x;
                Vertex[7] = Mesh->mTextureCoords[0][v].y;
            }
            Append(Vertices, Vertex, sizeof Vertex);
        }
        // 65536 vertices is the last count that fits, since the highest index is then 65535. The
        // choice is made per mesh, so 2-byte and 4-byte runs can follow each other in Indices.
        bool Short = Mesh->mNumVertices <= 65536;
        for (unsigned f = 0; f < Mesh->mNumFaces; ++f) {
            const aiFace& Face = Mesh->mFaces[f];
            // Triangulation leaves points and lines as they are, so a face can have fewer than
            // three indices.
            for (unsigned i = 0; i < Face.mNumIndices; ++i) {
                if (Short) {
                    uint16_t Index = static_cast<uint16_t>(Face.mIndices[i]);
                    Append(Indices, &Index, 2);
                } else {
                    Append(Indices, &Face.mIndices[i], 4);
                }
            }
        }
    }
    // A std::function rather than a plain lambda, because the body has to call itself through the
    // captured name. Parents are written before their children.
    std::function<void(const aiNode*)> AddNames = [&](const aiNode* Node) {
        Append(Strings, Node->mName.C_Str(), Node->mName.length + 1);
        for (unsigned c = 0; c < Node->mNumChildren; ++c) {
            AddNames(Node->mChildren[c]);
        }
    };
    AddNames(Scene->mRootNode);
}

void AddImage(const std::string& Path, bytes& Pixels) {
    int Width, Height, Channels;
    // The last argument makes stb_image deliver four channels whatever the file holds, so each
    // pixel is 4 bytes. Channels only receives the file's own count and is not used for the size.
    stbi_uc* Data = stbi_load(Path.c_str(), &Width, &Height, &Channels, 4);
    if (!Data) {
        std::fprintf(stderr, "skipped %s\n", Path.c_str());
        return;
    }
    // Widening Width first makes the whole product size_t, so a large image does not overflow int.
    // A 256 x 256 image adds 262,144 bytes.
    Append(Pixels, Data, size_t(Width) * Height * 4);
    stbi_image_free(Data);
}

// Returns an empty array when the file cannot be opened, and appending that adds nothing.
bytes ReadFile(const std::string& Path) {
    bytes Data;
    if (FILE* File = std::fopen(Path.c_str(), "rb")) {
        uint8_t Buffer[65536];
        size_t Got;
        while ((Got = std::fread(Buffer, 1, sizeof Buffer, File)) > 0) {
            Append(Data, Buffer, Got);
        }
        std::fclose(File);
    }
    return Data;
}

// Parts of the same kind from all models are joined into one array, so a codec can also find
// matches across models.
std::vector<corpus_part> BuildCorpus(const std::string& Models) {
    bytes Vertices, Indices, Strings, Pixels;
    for (const char* Scene : {"/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                              "/PLY/Wuson.ply", "/OBJ/spider.obj", "/X/Testwuson.X",
                              "/Collada/duck.dae", "/COB/dwarf.cob", "/SMD/WusonSMD.smd"}) {
        AddScene(Models + Scene, Vertices, Indices, Strings);
    }
    for (const char* Image : {"/Collada/duckCM.tga", "/3DS/IMAGE2.jpg", "/3DS/CWALL02.jpg"}) {
        AddImage(Models + Image, Pixels);
    }
    // Strings of a file are names and text; the names alone are few, so a material file and
    // a text scene add the kind of text an exporter stores.
    Append(Strings, ReadFile(Models + "/OBJ/spider.mtl").data(),
           ReadFile(Models + "/OBJ/spider.mtl").size());
    bytes Text = ReadFile(Models + "/Collada/duck.dae");
    // The cap keeps this one text from outweighing the names; a shorter file is taken whole.
    Append(Strings, Text.data(), std::min<size_t>(Text.size(), 200000));
    return {{"vertex", Vertices}, {"index", Indices}, {"texture", Pixels}, {"strings", Strings}};
}

using clock_type = std::chrono::steady_clock;

// Returns the mean time of one run, repeating until both minimums are met. With the defaults, work
// of 0.03 s runs 7 times (0.21 s in total) and returns about 0.03. Passing 1 and 0.0 gives exactly
// one run, which the slow compressors use. Work must be repeatable, so each caller resets its
// in-out values inside it.
double SecondsOf(const std::function<void()>& Work, int MinRuns = 1, double MinSeconds = 0.2) {
    int Runs = 0;
    auto Start = clock_type::now();
    double Elapsed = 0.0;
    do {
        Work();
        ++Runs;
        Elapsed = std::chrono::duration<double>(clock_type::now() - Start).count();
    } while (Runs < MinRuns || Elapsed < MinSeconds);
    return Elapsed / Runs;
}

// The times are seconds per run as SecondsOf returns them, and Ok says whether the decoded bytes
// equal the input.
struct result {
    size_t Stored;
    double CompressSeconds;
    double DecompressSeconds;
    bool Ok;
};

// Type 1 is reported as Pakko-0 and type 2 as Pakko-1. Sizes go through uint32_t, so a part has to
// stay below 4 GiB.
result RunPakko(uint32_t Type, const bytes& Data,
                kovalt::compression_effort Effort = kovalt::compression_effort::Reference) {
    bytes Stored;
    double Compress = SecondsOf(
        [&] {
            kovalt::section_encoder* Encoder =
                kovalt::BeginSectionEncoder(Type, uint32_t(Data.size()), 3, Effort);
            // The three calls match the three entries of Sizes below: the whole part first, then
            // two empty contents. Encoder and decoder have to agree on this split.
            kovalt::EncodeSectionContent(Encoder, Data.data(), uint32_t(Data.size()));
            kovalt::EncodeSectionContent(Encoder, nullptr, 0);
            kovalt::EncodeSectionContent(Encoder, nullptr, 0);
            const uint8_t* Out;
            uint32_t Size;
            kovalt::EndSectionEncoder(Encoder, &Out, &Size);
            // Copied before the encoder is freed, so the decoding below does not depend on Out
            // staying valid.
            Stored.assign(Out, Out + Size);
            kovalt::FreeSectionEncoder(Encoder);
        },
        1, 0.0);
    bytes Back(Data.size());
    uint32_t Sizes[3] = {uint32_t(Data.size()), 0, 0};
    std::string Error;
    bool Ok = true;
    double Decompress = SecondsOf([&] {
        // The decoder call stands left of the &&, so it still runs after an earlier failure and
        // each timed run does the same work. Ok on the right keeps one failure from being hidden
        // by a later success.
        Ok = kovalt2::DecompressSection(Type, Stored.data(), Stored.size(), Back.data(),
                                        Back.size(), Sizes, 3, Error) &&
             Ok;
    });
    if (!Ok) {
        std::fprintf(stderr, "decode failed: %s\n", Error.c_str());
    }
    return {Stored.size(), Compress, Decompress, Ok && Back == Data};
}

result RunZlib(const bytes& Data) {
    bytes Stored(compressBound(Data.size()));
    uLongf Size = 0;
    double Compress = SecondsOf(
        [&] {
            // Size is in-out for zlib: the room available going in, the bytes written coming out.
            // It is set again on each run for that reason, as is BackSize below.
            Size = Stored.size();
            compress2(Stored.data(), &Size, Data.data(), Data.size(), 9);
        },
        1, 0.0);
    bytes Back(Data.size());
    double Decompress = SecondsOf([&] {
        uLongf BackSize = Back.size();
        uncompress(Back.data(), &BackSize, Stored.data(), Size);
    });
    return {Size, Compress, Decompress, Back == Data};
}

result RunZstd(const bytes& Data) {
    bytes Stored(ZSTD_compressBound(Data.size()));
    size_t Size = 0;
    double Compress = SecondsOf(
        [&] { Size = ZSTD_compress(Stored.data(), Stored.size(), Data.data(), Data.size(), 19); },
        1, 0.0);
    bytes Back(Data.size());
    double Decompress =
        SecondsOf([&] { ZSTD_decompress(Back.data(), Back.size(), Stored.data(), Size); });
    return {Size, Compress, Decompress, Back == Data};
}

// Encoded without an integrity check in the stream, so the comparison with Data is what verifies
// the result.
result RunXz(const bytes& Data) {
    bytes Stored(lzma_stream_buffer_bound(Data.size()));
    size_t Size = 0;
    double Compress = SecondsOf(
        [&] {
            // liblzma treats Size as the write position in Stored and advances it, so it has to
            // start from zero.
            Size = 0;
            lzma_easy_buffer_encode(9, LZMA_CHECK_NONE, nullptr, Data.data(), Data.size(),
                                    Stored.data(), &Size, Stored.size());
        },
        1, 0.0);
    bytes Back(Data.size());
    double Decompress = SecondsOf([&] {
        // The largest value lifts the decoder's memory limit. The limit and both positions are
        // passed by pointer and can be changed by the call, so they are fresh in each run.
        uint64_t Limit = UINT64_MAX;
        size_t In = 0, Out = 0;
        if (lzma_stream_buffer_decode(&Limit, 0, nullptr, Stored.data(), &In, Size, Back.data(),
                                      &Out, Back.size()) != LZMA_OK) {
            // An empty Back cannot equal a part that has data, so a failed decode shows up as a
            // mismatch.
            Back.clear();
        }
    });
    return {Size, Compress, Decompress, Back == Data};
}

// Where Pakko-1's bits go on one kind of data: the share of bytes left as literals, the matches
// and their lengths, and the stored bits per token, read from the reader's decode trace.
void PrintPakko1Profile(const corpus_part& Part) {
    // Encodes the part again instead of reusing RunPakko, which returns sizes and times but not
    // the stored bytes.
    kovalt::section_encoder* Encoder =
        kovalt::BeginSectionEncoder(2, uint32_t(Part.Data.size()), 3);
    kovalt::EncodeSectionContent(Encoder, Part.Data.data(), uint32_t(Part.Data.size()));
    kovalt::EncodeSectionContent(Encoder, nullptr, 0);
    kovalt::EncodeSectionContent(Encoder, nullptr, 0);
    const uint8_t* Stored;
    uint32_t StoredSize;
    kovalt::EndSectionEncoder(Encoder, &Stored, &StoredSize);
    bytes Back(Part.Data.size());
    uint32_t Sizes[3] = {uint32_t(Part.Data.size()), 0, 0};
    std::string Error;
    kovalt2::section_decode_trace Trace;
    kovalt2::DecompressSection(2, Stored, StoredSize, Back.data(), Back.size(), Sizes, 3, Error,
                               &Trace);
    // The decoder read Stored in place, without a copy, so the encoder is released only after it
    // has finished.
    kovalt::FreeSectionEncoder(Encoder);
    size_t Literals = 0, Matches = 0, MatchBytes = 0, Short = 0, Near = 0;
    for (const kovalt2::decoded_token& Token : Trace.Tokens) {
        // Distance 0 marks a literal, which stands for one byte; other tokens are matches that
        // copy Length bytes.
        if (Token.Distance == 0) {
            ++Literals;
            continue;
        }
        ++Matches;
        MatchBytes += Token.Length;
        Short += Token.Length <= 3;
        Near += Token.Distance <= 1024;
    }
    // For 1000 bytes coded as 200 literals and 100 matches covering 800 bytes, this prints 20.0%
    // literals and an average match of 8.00 bytes. If the section is 300 bytes, that is 2400 bits
    // over 300 tokens, or 8.00 per token. StoredSize is the whole section, so anything in it
    // besides tokens is spread over them too. Without matches, the averages print as 0.
    std::printf("%-8s Pakko-1 tokens: %.1f%% of bytes as literals, %zu matches of %.2f bytes on "
                "average (%.0f%% of 2-3 bytes, %.0f%% within 1 KB), %.2f stored bits per token\n",
                Part.Name.c_str(), 100.0 * double(Literals) / double(Part.Data.size()), Matches,
                Matches ? double(MatchBytes) / double(Matches) : 0.0,
                Matches ? 100.0 * double(Short) / double(Matches) : 0.0,
                Matches ? 100.0 * double(Near) / double(Matches) : 0.0,
                8.0 * StoredSize / double(Literals + Matches));
}

} // namespace

int main(int argc, char** argv) {
    std::string Models = "/usr/share/assimp/models";
    std::string DumpFolder;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dump" && i + 1 < argc) {
            DumpFolder = argv[++i];
        } else {
            Models = argv[i];
        }
    }
    std::vector<corpus_part> Corpus = BuildCorpus(Models);
    // Runs before "all" is added, so only the separate parts are dumped. The folder is not created
    // here, and a file that cannot be opened is passed over.
    for (const corpus_part& Part : Corpus) {
        if (DumpFolder.empty()) {
            break;
        }
        if (FILE* File = std::fopen((DumpFolder + "/" + Part.Name + ".bin").c_str(), "wb")) {
            std::fwrite(Part.Data.data(), 1, Part.Data.size(), File);
            std::fclose(File);
        }
    }
    bytes All;
    for (const corpus_part& Part : Corpus) {
        Append(All, Part.Data.data(), Part.Data.size());
    }
    // Added after the loop, since growing Corpus while iterating over it would invalidate the
    // iterators.
    Corpus.push_back({"all", All});

    // Gives the codecs one signature, so the table loop needs no special cases. The Pakko entries
    // are lambdas because RunPakko takes a type and an effort as well.
    struct codec {
        const char* Name;
        std::function<result(const bytes&)> Run;
    };
    const codec Codecs[] = {
        {"Pakko-0", [](const bytes& Data) { return RunPakko(1, Data); }},
        {"Pakko-0 Best",
         [](const bytes& Data) { return RunPakko(1, Data, kovalt::compression_effort::Best); }},
        {"Pakko-1", [](const bytes& Data) { return RunPakko(2, Data); }},
        {"Pakko-1 Best",
         [](const bytes& Data) { return RunPakko(2, Data, kovalt::compression_effort::Best); }},
        {"zlib -9", RunZlib},
        {"zstd -19", RunZstd},
        {"xz -9", RunXz},
    };
    std::printf("%-8s %10s  %-12s %10s %7s %12s %12s %s\n", "data", "bytes", "codec", "stored",
                "ratio", "comp MB/s", "decomp MB/s", "check");
    for (const corpus_part& Part : Corpus) {
        // Both speeds are measured in uncompressed megabytes of 1,000,000 bytes, which makes them
        // comparable between codecs: 2 MB in 0.5 s is 4.00 MB/s. The ratio is stored over original
        // size, so smaller is better.
        double Megabytes = double(Part.Data.size()) / 1e6;
        for (const codec& Codec : Codecs) {
            result R = Codec.Run(Part.Data);
            std::printf("%-8s %10zu  %-12s %10zu %7.3f %12.2f %12.2f %s\n", Part.Name.c_str(),
                        Part.Data.size(), Codec.Name, R.Stored,
                        double(R.Stored) / double(Part.Data.size()), Megabytes / R.CompressSeconds,
                        Megabytes / R.DecompressSeconds, R.Ok ? "ok" : "MISMATCH");
            // Shows each row as soon as it is measured, even when the output goes to a pipe or
            // file.
            std::fflush(stdout);
        }
    }
    std::printf("\n");
    for (const corpus_part& Part : Corpus) {
        PrintPakko1Profile(Part);
    }
    return 0;
}
