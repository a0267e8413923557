/*
 * Prints a readable summary of a container file. RunInfo loads it and first writes what any file
 * has: header, section table and record counts. If the root is a file_info, it goes on to the
 * source, skeletons, meshes, models, textures, materials and animation, read straight from the
 * loaded structures. The helpers keep no state of their own but share the output stream, where
 * alignment flags stay set from one call to the next while a width covers just one item.
 */
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "kovalt2/cli/kv2_commands.h"
#include "kovalt2/lib/kovalt2_file.h"

namespace kv2 {

namespace {

using namespace kovalt2;

// Padded to eight digits, so 21 prints as 0x00000015.
std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", v);
    return buffer;
}

// The missing text has no quotes, which tells a null name from an empty one and from a name that
// really reads (none).
std::string Text(const char* s) {
    return s ? std::string("\"") + s + "\"" : "(none)";
}

// Section number, then offset within it: section 0 at offset 32 gives "0:32".
std::string Loc(FileLocation l) {
    return std::to_string(l.section) + ":" + std::to_string(l.offset);
}

// "Position Real32 x 3, BoneWeights NormalUInt8 x 4"
std::string Layout(const TypeDefinition* type) {
    // Covers both a missing type and a type without members, so callers may pass a null pointer.
    if (type == nullptr || type->members.empty()) {
        return "(no layout stored)";
    }
    std::string text;
    for (const MemberDefinition& m : type->members) {
        if (!text.empty()) {
            text += ", ";
        }
        text += m.name + " " + MemberKindName(m.kind);
        if (m.ElementCount() > 1) {
            text += " x " + std::to_string(m.ElementCount());
        }
    }
    return text;
}

void Header(const File& file, const std::string& path, std::ostream& out) {
    const FileHeader& h = file.Header();
    out << "File " << path << ": " << file.FileSize() << " bytes, format version "
        << h.formatVersion << ", type tag " << Hex(h.typeTag) << ", CRC " << Hex(h.crc) << "\n";
    out << "Header " << h.headerSize << " bytes, " << h.sectionCount << " sections; root "
        << file.TypeName(file.RootType()) << " at " << Loc(h.rootObject) << ", type at "
        << Loc(h.rootType) << (file.RootTypeWasEmpty() ? " (stored empty, read as file_info)" : "")
        << "\n";
}

void Sections(const File& file, std::ostream& out) {
    out << "\nSections:\n";
    // These widths must stay equal to those of the rows below, or the columns drift apart.
    out << "  " << std::left << std::setw(38) << "name" << std::right << std::setw(9) << "stored"
        << std::setw(11) << "expanded" << std::setw(8) << "ratio"
        << "  " << std::left << std::setw(12) << "compression" << std::right << std::setw(6)
        << "align" << std::setw(9) << "fix-ups" << std::setw(8) << "mixed"
        << "\n";
    for (uint32_t i = 0; i < file.Sections().size(); ++i) {
        const SectionHeader& s = file.Sections()[i].header;
        // Formatted in a stream of its own: fixed and setprecision would stick to out and change
        // how Animation later prints durations. It also lets the column width pad the finished
        // text.
        std::ostringstream ratio;
        // The ratio is stored size over expanded size, so 50 bytes that expand to 200 give 0.25.
        // An empty section shows a dash instead of dividing by zero.
        if (s.expandedSize != 0) {
            ratio << std::fixed << std::setprecision(2) << double(s.dataSize) / s.expandedSize;
        } else {
            ratio << "-";
        }
        std::string name = SectionName(i);
        // A name in parentheses gets its section number in front, so that rows with the same such
        // name can be told apart.
        if (name.front() == '(') {
            name = std::to_string(i) + " " + name;
        }
        out << "  " << std::left << std::setw(38) << name << std::right << std::setw(9)
            << s.dataSize << std::setw(11) << s.expandedSize << std::setw(8) << ratio.str() << "  "
            << std::left << std::setw(12) << CompressionName(s.compression) << std::right
            << std::setw(6) << s.alignment << std::setw(9) << s.fixupCount << std::setw(8)
            << s.marshallingCount << "\n";
    }
}

void Counts(const File& file, std::ostream& out) {
    out << "\nRecords:\n";
    for (const RecordKindCount& c : file.RecordCounts()) {
        // The singular has a trailing space to match the length of the plural, which keeps the
        // next column aligned.
        out << "  " << std::left << std::setw(40) << c.kind << std::right << std::setw(8)
            << c.records << (c.records == 1 ? " record " : " records") << std::setw(10)
            << c.elements << " objects\n";
    }
    out << "  " << std::left << std::setw(40) << "string texts" << std::right << std::setw(8)
        << file.StringCount() << "\n";
    out << "  " << std::left << std::setw(40) << "type definitions" << std::right << std::setw(8)
        << file.TypeDefinitionCount() << "\n";
}

void Skeletons(const file_info& info, std::ostream& out) {
    out << "\nSkeletons (" << info.SkeletonCount << "):\n";
    for (int32_t i = 0; i < info.SkeletonCount; ++i) {
        const skeleton* s = info.Skeletons[i];
        if (s == nullptr) {
            // A null entry still gets a line, so the list is as long as the count in its heading.
            out << "  (null)\n";
            continue;
        }
        out << "  " << Text(s->Name) << ": " << s->BoneCount << " bones\n";
        for (int32_t b = 0; b < s->BoneCount; ++b) {
            const bone& bn = s->Bones[b];
            out << "    " << std::setw(3) << b << " " << Text(bn.Name);
            // A negative parent index marks a root bone.
            if (bn.ParentIndex < 0) {
                out << " (root)";
            } else {
                // Checked before the parent's name is read, because Bones may only be indexed
                // below BoneCount. In a skeleton of 3 bones, parent index 3 prints as "(parent 3
                // (missing))".
                const bool known = bn.ParentIndex < s->BoneCount;
                out << " (parent " << bn.ParentIndex
                    << (known ? " " + Text(s->Bones[bn.ParentIndex].Name)
                              : std::string(" (missing)"))
                    << ")";
            }
            out << "\n";
        }
    }
}

int32_t TriangleCount(const tri_topology* t) {
    if (t == nullptr) {
        return 0;
    }
    // Indices are held in one of two lists, and the 16-bit one counts only when the other is
    // empty. Three indices make a triangle, so 36 give 12; the division drops any remainder.
    return (t->IndexCount != 0 ? t->IndexCount : t->Index16Count) / 3;
}

void Meshes(const file_info& info, std::ostream& out) {
    out << "\nMeshes (" << info.MeshCount << "):\n";
    for (int32_t i = 0; i < info.MeshCount; ++i) {
        const mesh* m = info.Meshes[i];
        if (m == nullptr) {
            out << "  (null)\n";
            continue;
        }
        const vertex_data* vd = m->PrimaryVertexData;
        // A mesh without vertex data shows 0 vertices and gets no layout line. TriangleCount
        // accepts a null topology in the same way.
        out << "  " << Text(m->Name) << ": " << (vd ? vd->VertexCount : 0) << " vertices, "
            << TriangleCount(m->PrimaryTopology) << " triangles, " << m->MaterialBindingCount
            << " materials, " << m->BoneBindingCount << " bone bindings, " << m->MorphTargetCount
            << " morph targets\n";
        if (vd != nullptr) {
            out << "    layout (" << (vd->VertexType ? vd->VertexType->fileSize : 0)
                << " bytes): " << Layout(vd->VertexType) << "\n";
        }
    }
    out << "\nModels (" << info.ModelCount << "):\n";
    for (int32_t i = 0; i < info.ModelCount; ++i) {
        const model* m = info.Models[i];
        // Null models are skipped although the heading counts them, so fewer lines than the count
        // can appear. Textures, materials, track groups and animations follow the same rule.
        if (m != nullptr) {
            out << "  " << Text(m->Name) << ": skeleton "
                << (m->Skeleton ? Text(m->Skeleton->Name) : "(none)") << ", " << m->MeshBindingCount
                << " meshes\n";
        }
    }
}

void Textures(const file_info& info, std::ostream& out) {
    out << "\nTextures (" << info.TextureCount << "):\n";
    for (int32_t i = 0; i < info.TextureCount; ++i) {
        const texture* t = info.Textures[i];
        if (t == nullptr) {
            continue;
        }
        // Taken from the first image alone, and read only if there is one; a texture without
        // images shows 0.
        int32_t mips = t->ImageCount > 0 ? t->Images[0].MIPLevelCount : 0;
        out << "  " << Text(t->FromFileName) << ": " << t->Width << " x " << t->Height << ", type "
            << t->TextureType << ", encoding " << t->Encoding << ", sub-format " << t->SubFormat
            << ", " << t->Layout.BytesPerPixel << " bytes per pixel, " << t->ImageCount
            << " images of " << mips << " MIP levels\n";
    }
    out << "\nMaterials (" << info.MaterialCount << "):\n";
    for (int32_t i = 0; i < info.MaterialCount; ++i) {
        const material* m = info.Materials[i];
        if (m != nullptr) {
            out << "  " << Text(m->Name) << ": " << m->MapCount << " maps"
                << (m->Texture ? ", texture " + Text(m->Texture->FromFileName) : std::string())
                << "\n";
        }
    }
}

void Animation(const file_info& info, std::ostream& out) {
    out << "\nTrack groups (" << info.TrackGroupCount << "):\n";
    for (int32_t i = 0; i < info.TrackGroupCount; ++i) {
        const track_group* g = info.TrackGroups[i];
        if (g != nullptr) {
            out << "  " << Text(g->Name) << ": " << g->TransformTrackCount << " transform tracks, "
                << g->VectorTrackCount << " vector tracks, " << g->TextTrackCount
                << " text tracks\n";
        }
    }
    out << "\nAnimations (" << info.AnimationCount << "):\n";
    for (int32_t i = 0; i < info.AnimationCount; ++i) {
        const animation* a = info.Animations[i];
        if (a != nullptr) {
            out << "  " << Text(a->Name) << ": " << a->Duration << " s, time step " << a->TimeStep
                << " s, oversampling " << a->Oversampling << ", " << a->TrackGroupCount
                << " track groups\n";
        }
    }
}

void Origin(const file_info& info, std::ostream& out) {
    out << "\nSource file: " << Text(info.FromFileName) << "\n";
    // Both the exporter and the art tool records are optional, and their lines are left out when
    // the pointer is null.
    if (const exporter_info* e = info.ExporterInfo) {
        out << "Exporter: " << Text(e->ExporterName) << " " << e->ExporterMajorRevision << "."
            << e->ExporterMinorRevision << "." << e->ExporterCustomization << " build "
            << e->ExporterBuildNumber << "\n";
    }
    if (const art_tool_info* a = info.ArtToolInfo) {
        out << "Art tool: " << Text(a->FromArtToolName) << " " << a->ArtToolMajorRevision << "."
            << a->ArtToolMinorRevision << ", " << a->UnitsPerMeter << " units per meter\n";
    }
}

} // namespace

// A failed load returns before anything reaches out: 2 if the file cannot be read, 1 if it failed
// a check.
int RunInfo(const std::string& path, std::ostream& out, std::ostream& err) {
    LoadResult result = LoadFile(path);
    if (!result.Ok()) {
        err << "kv2: " << path << ": " << result.ErrorText() << "\n";
        return result.unreadable ? 2 : 1;
    }
    // The file belongs to result, and the structures printed below are reached through it, so
    // result has to live until the last helper returns.
    const File& file = *result.file;
    Header(file, path, out);
    Sections(file, out);
    Counts(file, out);
    // Null when the root is of another type. The general tables are already printed by then, and
    // the command still counts as a success.
    if (const file_info* info = file.FileInfo()) {
        Origin(*info, out);
        Skeletons(*info, out);
        Meshes(*info, out);
        Textures(*info, out);
        Animation(*info, out);
    } else {
        out << "\nThe root record is not a file_info; see kv2 dump for its contents.\n";
    }
    return 0;
}

} // namespace kv2
