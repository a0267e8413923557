/*
 * Parses the bytes of an MDB container into an MDBReadFile and records broken rules as text in its
 * problems list. MDB_ReadFile loads the bytes, MDB_ReadBytes checks the header, and ReadPackets
 * walks the table and gives each packet body to a PacketParser. The parser reads through a
 * ByteCursor that ends where the packet's size field says; reading further throws Overrun, which
 * ReadPackets catches per packet so that later packets are still parsed. Fields carry no tags, so
 * the order of the reads is the format itself.
 */
#include "drovik/MDB_Reader.h"

#include "drovik/Drov_Format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Raised when a read would leave the region being parsed.
struct Overrun {};

// Little-endian reads over [at, end) of a byte vector.
class ByteCursor {
public:
    // Keeps a reference to the vector, which must outlive the cursor, and needs at <= end, because
    // Take subtracts the two as unsigned values.
    ByteCursor(const std::vector<uint8_t>& bytes, size_t at, size_t end)
        : bytes(bytes), at(at), end(end) {}

    size_t Position() const { return at; }
    const uint8_t* Take(size_t size) {
        // Compares with the bytes left instead of computing at + size, which could wrap for a huge
        // size. On failure the position does not move.
        if (size > end - at)
            throw Overrun();
        const uint8_t* data = bytes.data() + at;
        at += size;
        return data;
    }
    uint8_t U8() { return *Take(1); }
    uint16_t U16() {
        const uint8_t* b = Take(2);
        // The low byte comes first: bytes 1, 2 give 1 + 2 * 256 = 513.
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    uint32_t U32() {
        const uint8_t* b = Take(4);
        // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 128 or
        // more would shift into the sign bit.
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    uint64_t U64() {
        // The low half needs its own statement, since the operands of | may be evaluated in either
        // order and both calls move the cursor.
        uint64_t low = U32();
        return low | uint64_t{U32()} << 32;
    }
    float F32() {
        uint32_t bits = U32();
        float value;
        // Copies the bits rather than casting the pointer, which would break the aliasing rules.
        std::memcpy(&value, &bits, 4);
        return value;
    }
    void F32x3(float* out) {
        for (int i = 0; i < 3; ++i)
            out[i] = F32();
    }

private:
    const std::vector<uint8_t>& bytes;
    size_t at;
    size_t end;
};

// Parses one packet body and notes every broken rule against the packet.
class PacketParser {
public:
    PacketParser(ByteCursor& in, MDBReadPacket& packet, std::vector<std::string>& problems,
                 int index)
        : in(in), packet(packet), problems(problems), index(index) {}

    // Picks the field sequence by the type from the table. Returns false only for an unknown type,
    // where nothing has been consumed and the caller's length check would add a misleading second
    // problem.
    bool Parse() {
        const std::string& t = packet.type;
        if (t == "SKIN") {
            packet.name = Name("name");
            packet.skeletonName = Name("skeleton name");
            MeshBody(packet.mesh, kMDBLayoutSkinTangent, false);
        } else if (t == "RIGD") {
            packet.name = Name("name");
            MeshBody(packet.mesh, kMDBLayoutTangent, false);
        } else if (t == "SKCH") {
            packet.name = Name("name");
            packet.skeletonName = Name("skeleton name");
            MeshBody(packet.mesh, 0, true);
        } else if (t == "CHNK") {
            packet.name = Name("name");
            MeshBody(packet.mesh, 0, true);
        } else if (t == "COL2" || t == "COL3") {
            packet.name = Name("name");
            MeshBody(packet.mesh, kMDBLayoutPlain, false);
        } else if (t == "TILE") {
            Tile();
        } else if (t == "WALK") {
            Walk();
        } else if (t == "COLS") {
            Spheres();
        } else if (t == "HOOK" || t == "HELM" || t == "HAIR") {
            Attachment();
        } else if (t == "LITE") {
            Light();
        } else if (t == "BILL" || t == "FLAM" || t == "GRSS") {
            Billboard();
        } else {
            Problem("unknown packet type \"" + Printable(t) + "\"");
            return false;
        }
        return true;
    }

    // Makes type tags printable in messages: a byte of value 1 becomes the four characters \x01.
    // Looping with unsigned char keeps bytes from 128 up from turning negative.
    static std::string Printable(const std::string& text) {
        std::string out;
        for (unsigned char c : text)
            out += (c >= 32 && c < 127) ? std::string(1, static_cast<char>(c))
                                        : Drov_Format("\\x%02x", c);
        return out;
    }

private:
    void Problem(const std::string& text) {
        problems.push_back(Drov_Format("packet %d (%s): ", index, Printable(packet.type).c_str()) +
                           text);
    }

    // Takes the whole fixed-size field whatever it holds, so the next field starts at the right
    // place even after a bad name. The text ends at the first zero; a later non-zero byte is
    // reported once, and a field without a zero is returned at full length.
    std::string Name(const char* what, size_t size = kMDBNameSize) {
        const char* field = reinterpret_cast<const char*>(in.Take(size));
        size_t length = strnlen(field, size);
        if (length == size) {
            Problem(Drov_Format("%s is not zero-terminated", what));
        } else {
            for (size_t i = length; i < size; ++i) {
                if (field[i] != 0) {
                    Problem(Drov_Format("%s is not zero-padded", what));
                    break;
                }
            }
        }
        return std::string(field, length);
    }

    void Material(MDBReadMaterial& material) {
        material.diffuseMap = Name("diffuse map name");
        material.normalMap = Name("normal map name");
        material.tintMap = Name("tint map name");
        material.glowMap = Name("glow map name");
        in.F32x3(material.diffuse);
        in.F32x3(material.specular);
        material.specularValue = in.F32();
        material.specularPower = in.F32();
        // Set on the packet even when the material belongs to one of a tile's meshes or to a
        // billboard.
        packet.hasMaterial = true;
    }

    // layout 0: chosen by the normal map, skinned for SKCH and plain otherwise.
    void MeshBody(MDBReadMesh& mesh, int layout, bool chunkMask) {
        packet.hasMesh = true;
        mesh.name = packet.name;
        Material(mesh.material);
        mesh.flags = in.U32();
        // The mask lies between the flags and the counts, so it has to be read here for the
        // following fields to line up.
        if (chunkMask)
            packet.chunkMask = in.U64();
        if (layout == 0) {
            // The file does not store the layout; whether a normal map is named decides if tangent
            // vectors are present. A CHNK packet without one is read as plain, an SKCH packet
            // without one as skinned but without tangents.
            bool normals = !mesh.material.normalMap.empty();
            if (packet.type == "SKCH")
                layout = normals ? kMDBLayoutSkinTangent : kMDBLayoutSkin;
            else
                layout = normals ? kMDBLayoutTangent : kMDBLayoutPlain;
        }
        Records(mesh, layout);
    }

    // Reads the counts, then all vertices, then all faces. A plain vertex takes 12 + 12 + 12 = 36
    // bytes and one with tangent and binormal 60; skinned layouts add weights and bone indices
    // after the normal and a bone count, stored as a float, at the end. No memory is reserved from
    // the counts, so an oversized count ends in Overrun once the bytes run out, and the vertices
    // read so far remain in the mesh.
    void Records(MDBReadMesh& mesh, int layout) {
        mesh.layout = layout;
        uint32_t vertexCount = in.U32();
        uint32_t faceCount = in.U32();
        bool skinned = layout == kMDBLayoutSkinTangent || layout == kMDBLayoutSkin;
        bool tangents = layout == kMDBLayoutSkinTangent || layout == kMDBLayoutTangent;
        for (uint32_t i = 0; i < vertexCount; ++i) {
            MDBVertex vertex;
            in.F32x3(vertex.position);
            in.F32x3(vertex.normal);
            if (skinned) {
                for (float& weight : vertex.weights)
                    weight = in.F32();
                for (uint8_t& bone : vertex.boneIndices)
                    bone = in.U8();
            }
            if (tangents) {
                in.F32x3(vertex.tangent);
                in.F32x3(vertex.binormal);
            }
            in.F32x3(vertex.uvw);
            if (skinned)
                vertex.boneCount = in.F32();
            mesh.vertices.push_back(vertex);
        }
        for (uint32_t i = 0; i < faceCount; ++i)
            mesh.faces.push_back(Face(mesh, vertexCount, i));
    }

    MDBFace Face(const MDBReadMesh& mesh, uint32_t vertexCount, uint32_t faceIndex) {
        MDBFace face;
        for (uint16_t& corner : face.corners) {
            corner = in.U16();
            // Indices start at 0, so with 4 vertices a corner of 4 is already reported. The bad
            // index stays in the face, so users of the mesh must look at the problems before
            // indexing with it.
            if (corner >= vertexCount)
                Problem(Drov_Format("%s face %u uses vertex %u of %u", mesh.name.c_str(), faceIndex,
                                    corner, vertexCount));
        }
        return face;
    }

    // Each mesh is built in a local and moved into the packet only when complete, so an Overrun
    // drops the mesh being read but keeps those before it.
    void Tile() {
        packet.name = Name("tile name");
        uint32_t meshCount = in.U32();
        for (uint32_t m = 0; m < meshCount; ++m) {
            MDBReadMesh mesh;
            mesh.name = Name("tile mesh name");
            Material(mesh.material);
            mesh.flags = in.U32();
            Records(mesh, mesh.material.normalMap.empty() ? kMDBLayoutPlain : kMDBLayoutTangent);
            packet.tileMeshes.push_back(std::move(mesh));
        }
    }

    // Vertices here hold only a position. Each face is followed directly by its own flags, so
    // faceFlags[i] belongs to faces[i].
    void Walk() {
        packet.hasMesh = true;
        packet.name = Name("name");
        packet.mesh.name = packet.name;
        packet.flags = in.U32();
        packet.mesh.flags = packet.flags;
        uint32_t vertexCount = in.U32();
        uint32_t faceCount = in.U32();
        for (uint32_t i = 0; i < vertexCount; ++i) {
            MDBVertex vertex;
            in.F32x3(vertex.position);
            packet.mesh.vertices.push_back(vertex);
        }
        for (uint32_t i = 0; i < faceCount; ++i) {
            packet.mesh.faces.push_back(Face(packet.mesh, vertexCount, i));
            packet.mesh.faceFlags.push_back(in.U32());
        }
    }

    void Spheres() {
        uint32_t count = in.U32();
        for (uint32_t i = 0; i < count; ++i) {
            MDBReadSphere sphere;
            // The cast makes a stored 0xFFFFFFFF come out as -1.
            sphere.boneIndex = static_cast<int32_t>(in.U32());
            sphere.radius = in.F32();
            packet.spheres.push_back(sphere);
        }
    }

    void Attachment() {
        packet.name = Name("name");
        packet.flags = in.U32();
        in.F32x3(packet.position);
        in.F32x3(packet.heading);
        in.F32x3(packet.right);
        in.F32x3(packet.up);
    }

    void Light() {
        packet.name = Name("name");
        packet.flags = in.U32();
        in.F32x3(packet.position);
        in.F32x3(packet.direction);
        in.F32x3(packet.colour);
        // These two triples and the six floats after the range are read but not kept; they must
        // still be consumed, or the packet would be reported as having bytes left over.
        float again[3];
        in.F32x3(again);
        in.F32x3(again);
        packet.range = in.F32();
        for (int i = 0; i < 6; ++i)
            in.F32();
    }

    void Billboard() {
        packet.name = Name("name");
        // Only BILL carries a full material, kept in packet.mesh although hasMesh stays unset; the
        // other two types have just a texture name.
        if (packet.type == "BILL") {
            MDBReadMaterial material;
            Material(material);
            packet.mesh.material = material;
        } else {
            packet.textureName = Name("texture name");
        }
        in.F32x3(packet.position);
        packet.width = in.F32();
        packet.height = in.F32();
    }

    ByteCursor& in;
    MDBReadPacket& packet;
    std::vector<std::string>& problems;
    int index;
};

// Reads the whole table first, then visits the packets in table order. The caller must have
// checked that the table fits in the bytes, because the table reads lie outside the try block.
void ReadPackets(const std::vector<uint8_t>& bytes, uint32_t count, MDBReadFile& file) {
    std::vector<std::pair<std::string, uint32_t>> table;
    ByteCursor tableIn(bytes, 12, bytes.size());
    for (uint32_t i = 0; i < count; ++i) {
        // Taken before the emplace_back call, whose arguments may be evaluated in any order, so
        // that the type is read ahead of the offset.
        const uint8_t* type = tableIn.Take(4);
        table.emplace_back(std::string(reinterpret_cast<const char*>(type), 4), tableIn.U32());
    }
    // Packets must follow each other without gaps. With two entries the first belongs at 12 + 16 =
    // 28; if its size field is 92, the next belongs at 28 + 8 + 92 = 128.
    uint64_t expected = 12 + 8 * uint64_t{count};
    int colsCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        MDBReadPacket packet;
        packet.type = table[i].first;
        packet.tableOffset = table[i].second;
        int index = static_cast<int>(i);
        std::string label =
            Drov_Format("packet %d (%s): ", index, PacketParser::Printable(packet.type).c_str());
        // A wrong offset is only noted; reading goes on from where the table points.
        if (packet.tableOffset != expected)
            file.problems.push_back(label + Drov_Format("table offset %u, but the previous "
                                                        "packet ends at %llu",
                                                        packet.tableOffset,
                                                        static_cast<unsigned long long>(expected)));
        uint64_t at = packet.tableOffset;
        // The sum is 64-bit, so an offset near the 32-bit limit cannot wrap past this test.
        // Failing here, or on the size below, ends the walk and leaves out the remaining packets.
        if (at + 8 > bytes.size()) {
            file.problems.push_back(label + "its head lies past the end of the file");
            return;
        }
        ByteCursor head(bytes, at, bytes.size());
        std::string headType(reinterpret_cast<const char*>(head.Take(4)), 4);
        packet.sizeField = head.U32();
        // A mismatch is noted, but the table's type still decides how the body is parsed.
        if (headType != packet.type)
            file.problems.push_back(label + "the packet's own type is \"" +
                                    PacketParser::Printable(headType) + "\"");
        uint64_t end = at + 8 + uint64_t{packet.sizeField};
        if (end > bytes.size()) {
            file.problems.push_back(
                label + Drov_Format("size %u runs past the end of the file", packet.sizeField));
            return;
        }
        // Testing for exactly 2 reports the duplicate once, even if a third follows.
        if (packet.type == "COLS" && ++colsCount == 2)
            file.problems.push_back(label + "a second COLS packet");
        ByteCursor body(bytes, at + 8, end);
        PacketParser parser(body, packet, file.problems, index);
        try {
            // Reading too far throws, so a difference here means unread bytes: a COLS body with 2
            // spheres takes 4 + 2 * 8 = 20 bytes, and a size field of 24 is reported.
            if (parser.Parse() && body.Position() != end)
                file.problems.push_back(
                    label + Drov_Format("size field %u, but its contents take %llu bytes",
                                        packet.sizeField,
                                        static_cast<unsigned long long>(body.Position() - at - 8)));
        } catch (const Overrun&) {
            file.problems.push_back(
                label + Drov_Format("its contents run past its size field %u", packet.sizeField));
        }
        // The packet is kept even when its body was faulty, with whatever was read before the
        // fault.
        file.packets.push_back(std::move(packet));
        expected = end;
    }
    // Each accepted end was checked against the file size, so the subtraction below cannot wrap.
    if (expected != bytes.size())
        file.problems.push_back(
            Drov_Format("%llu bytes follow the last packet",
                        static_cast<unsigned long long>(bytes.size() - expected)));
}

} // namespace

// Starts from an empty result, so one MDBReadFile can be used again. A wrong magic or version is
// noted and parsing continues; a file too short for its header or table stops it.
void MDB_ReadBytes(const std::vector<uint8_t>& bytes, MDBReadFile& file) {
    file = MDBReadFile();
    file.fileSize = bytes.size();
    if (bytes.size() < 12) {
        file.problems.push_back(Drov_Format("the file is %zu bytes, shorter than the 12-byte "
                                            "header",
                                            bytes.size()));
        return;
    }
    if (std::memcmp(bytes.data(), "RHUN", 4) != 0)
        file.problems.push_back("the magic is not \"RHUN\"");
    ByteCursor in(bytes, 4, bytes.size());
    file.majorVersion = in.U16();
    file.minorVersion = in.U16();
    if (file.majorVersion != 1 || file.minorVersion != 12)
        file.problems.push_back(
            Drov_Format("version %u.%u, expected 1.12", file.majorVersion, file.minorVersion));
    uint32_t count = in.U32();
    // Computed in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and pass.
    if (12 + 8 * uint64_t{count} > bytes.size()) {
        file.problems.push_back(Drov_Format("the packet table of %u entries runs past the end "
                                            "of the file",
                                            count));
        return;
    }
    ReadPackets(bytes, count, file);
}

// True means only that the bytes could be read; whether they form a valid file shows in
// file.problems.
bool MDB_ReadFile(const std::string& path, MDBReadFile& file) {
    file = MDBReadFile();
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) {
        file.problems.push_back("cannot open " + path + ": " + std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at the end of the file and on an error, so the error flag tells them
    // apart, and it must be read before the stream is closed.
    bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) {
        file.problems.push_back("cannot read " + path);
        return false;
    }
    MDB_ReadBytes(bytes, file);
    return true;
}
