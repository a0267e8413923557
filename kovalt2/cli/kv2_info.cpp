/*
 * Prints a summary of one container file, as aligned text or as JSON. RunInfo and RunInfoJson are
 * the entry points: each loads the file, turns a failed load into an exit code and hands the
 * result to helpers that only read it. The header, section and record parts need just the File;
 * the parts on skeletons, meshes, textures and animations need a file_info root and are left out
 * without one. The text and JSON halves walk the same structures separately, so a new value has to
 * be added to both, though they share Hex, Layout and TriangleCount.
 */
#include <cstdio>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kovalt2/cli/kv2_commands.h"
#include "kovalt2/lib/kovalt2_file.h"

namespace kv2 {

namespace {

using namespace kovalt2;

// Pads to eight upper-case digits, so 0x2A becomes 0x0000002A. That is ten characters plus the
// terminating zero, which fits the sixteen bytes of buffer.
std::string Hex(uint32_t v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", v);
    return buffer;
}

// Quotes a text and leaves a null pointer as the bare word, so a missing name can be told from one
// that is stored but empty. Quotes inside the text are not escaped.
std::string Text(const char* s) {
    return s ? std::string("\"") + s + "\"" : "(none)";
}

// Both numbers are decimal: section 2, offset 64 gives 2:64.
std::string Loc(FileLocation l) {
    return std::to_string(l.section) + ":" + std::to_string(l.offset);
}

// "Position Real32 x 3, BoneWeights NormalUInt8 x 4"
std::string Layout(const TypeDefinition* type) {
    // Callers pass the vertex type just as it was loaded, so null is expected here and gives the
    // same text as a type without members.
    if (type == nullptr || type->members.empty()) {
        return "(no layout stored)";
    }
    std::string text;
    for (const MemberDefinition& m : type->members) {
        // Each entry adds at least the space between name and kind, so text is empty only before
        // the first one and no comma leads or trails.
        if (!text.empty()) {
            text += ", ";
        }
        text += m.name + " " + MemberKindName(m.kind);
        // The count is written only for arrays: a single Real32 shows name and kind alone, three
        // of them add " x 3".
        if (m.ElementCount() > 1) {
            text += " x " + std::to_string(m.ElementCount());
        }
    }
    return text;
}

// Uses the File alone and never touches the root object's members, so it works for any root type.
// When the stored type was empty, the note tells the reader that the type name shown was assumed
// and not read.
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
    // These widths have to match the row output below, because setw applies to the next value only
    // and must be repeated for each column. left and right stay in force until changed, hence the
    // switches around the two text columns.
    out << "  " << std::left << std::setw(38) << "name" << std::right << std::setw(9) << "stored"
        << std::setw(11) << "expanded" << std::setw(8) << "ratio"
        << "  " << std::left << std::setw(12) << "compression" << std::right << std::setw(6)
        << "align" << std::setw(9) << "fix-ups" << std::setw(8) << "mixed"
        << "\n";
    for (uint32_t i = 0; i < file.Sections().size(); ++i) {
        const SectionHeader& s = file.Sections()[i].header;
        // The ratio is formatted in a stream of its own because fixed and setprecision persist.
        // Set on out, they would also change how later numbers such as animation durations are
        // printed.
        std::ostringstream ratio;
        // A section that expands to nothing has no ratio, and a dash avoids dividing by zero.
        // Otherwise 50 stored bytes for 200 expanded give 0.25; the cast to double keeps that from
        // being cut to 0 by integer division.
        if (s.expandedSize != 0) {
            ratio << std::fixed << std::setprecision(2) << double(s.dataSize) / s.expandedSize;
        } else {
            ratio << "-";
        }
        std::string name = SectionName(i);
        // A name in parentheses gets the section index in front, so the row still tells which
        // section it is. front() requires that SectionName returns at least one character.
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
        // The singular has a trailing space to make it as long as the plural, eight characters
        // each, so the object counts stay in one column.
        out << "  " << std::left << std::setw(40) << c.kind << std::right << std::setw(8)
            << c.records << (c.records == 1 ? " record " : " records") << std::setw(10)
            << c.elements << " objects\n";
    }
    out << "  " << std::left << std::setw(40) << "string texts" << std::right << std::setw(8)
        << file.StringCount() << "\n";
    // The stream is left right-aligned here, and Origin does not change that; Skeletons depends on
    // it when it pads its bone numbers.
    out << "  " << std::left << std::setw(40) << "type definitions" << std::right << std::setw(8)
        << file.TypeDefinitionCount() << "\n";
}

// Null entries get a line of their own, so the position in the list matches the index in the file.
// A count of zero or less prints the heading alone.
void Skeletons(const file_info& info, std::ostream& out) {
    out << "\nSkeletons (" << info.SkeletonCount << "):\n";
    for (int32_t i = 0; i < info.SkeletonCount; ++i) {
        const skeleton* s = info.Skeletons[i];
        if (s == nullptr) {
            out << "  (null)\n";
            continue;
        }
        out << "  " << Text(s->Name) << ": " << s->BoneCount << " bones\n";
        for (int32_t b = 0; b < s->BoneCount; ++b) {
            const bone& bn = s->Bones[b];
            out << "    " << std::setw(3) << b << " " << Text(bn.Name);
            // Any negative parent index marks a root, and a skeleton may show several.
            if (bn.ParentIndex < 0) {
                out << " (root)";
            } else {
                // The parent index comes from the file, so it is compared with BoneCount before it
                // is used to look up a name. With 5 bones, parent 7 prints as "(parent 7
                // (missing))" and Bones[7] is never read, since only the chosen side of the
                // conditional is evaluated.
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

// Takes IndexCount when it is not zero and falls back to Index16Count; the two are not added up.
// With counts 0 and 36 the result is 12. A null topology counts as no triangles, so callers need
// no check of their own.
int32_t TriangleCount(const tri_topology* t) {
    if (t == nullptr) {
        return 0;
    }
    return (t->IndexCount != 0 ? t->IndexCount : t->Index16Count) / 3;
}

// Lists meshes first and then the models that bind them. A null mesh shows as a line, while a null
// model is skipped, although the heading's count still includes it.
void Meshes(const file_info& info, std::ostream& out) {
    out << "\nMeshes (" << info.MeshCount << "):\n";
    for (int32_t i = 0; i < info.MeshCount; ++i) {
        const mesh* m = info.Meshes[i];
        if (m == nullptr) {
            out << "  (null)\n";
            continue;
        }
        const vertex_data* vd = m->PrimaryVertexData;
        out << "  " << Text(m->Name) << ": " << (vd ? vd->VertexCount : 0) << " vertices, "
            << TriangleCount(m->PrimaryTopology) << " triangles, " << m->MaterialBindingCount
            << " materials, " << m->BoneBindingCount << " bone bindings, " << m->MorphTargetCount
            << " morph targets\n";
        // The layout line appears only with vertex data. Vertex data without a type still gets the
        // line, with 0 bytes and the placeholder from Layout.
        if (vd != nullptr) {
            out << "    layout (" << (vd->VertexType ? vd->VertexType->fileSize : 0)
                << " bytes): " << Layout(vd->VertexType) << "\n";
        }
    }
    out << "\nModels (" << info.ModelCount << "):\n";
    for (int32_t i = 0; i < info.ModelCount; ++i) {
        const model* m = info.Models[i];
        if (m != nullptr) {
            out << "  " << Text(m->Name) << ": skeleton "
                << (m->Skeleton ? Text(m->Skeleton->Name) : "(none)") << ", " << m->MeshBindingCount
                << " meshes\n";
        }
    }
}

// Null textures and materials are skipped without a line, so fewer lines than the heading's count
// means that the file holds null entries.
void Textures(const file_info& info, std::ostream& out) {
    out << "\nTextures (" << info.TextureCount << "):\n";
    for (int32_t i = 0; i < info.TextureCount; ++i) {
        const texture* t = info.Textures[i];
        if (t == nullptr) {
            continue;
        }
        // The level count is taken from the first image alone and stands for all of them in the
        // output. The check on ImageCount keeps Images[0] from being read when there is no image.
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
            // Both sides of the conditional have to be std::string, so a material without a
            // texture adds an empty string and the line simply ends after the map count.
            out << "  " << Text(m->Name) << ": " << m->MapCount << " maps"
                << (m->Texture ? ", texture " + Text(m->Texture->FromFileName) : std::string())
                << "\n";
        }
    }
}

// Null entries are passed over but still counted in the headings: three track groups with one null
// print "(3)" and two lines.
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

// The exporter and art tool records are optional, and each line is left out when its pointer is
// null. The source file line is printed in either case, with (none) for a missing name.
void Origin(const file_info& info, std::ostream& out) {
    out << "\nSource file: " << Text(info.FromFileName) << "\n";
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

// ---- JSON ----------------------------------------------------------------------------------

using nlohmann::ordered_json;

// A missing text becomes JSON null, where the text output has (none). Passing a null char pointer
// to the json constructor directly would not give that, so nullable names go through here.
ordered_json JsonText(const char* s) {
    return s ? ordered_json(s) : ordered_json(nullptr);
}

// One object per section, in file order, so the array index is the section index. That is why the
// name needs no index in front, unlike in the text table.
ordered_json JsonSections(const File& file) {
    ordered_json sections = ordered_json::array();
    for (uint32_t i = 0; i < file.Sections().size(); ++i) {
        const SectionHeader& s = file.Sections()[i].header;
        // The library turns a braced list into an object only if every inner list is a pair
        // starting with a string. An entry of another shape would turn the whole row into nested
        // arrays.
        sections.push_back({{"name", SectionName(i)},
                            {"stored", s.dataSize},
                            {"expanded", s.expandedSize},
                            {"compression", CompressionName(s.compression)},
                            {"alignment", s.alignment},
                            {"fixups", s.fixupCount},
                            {"mixed", s.marshallingCount}});
    }
    return sections;
}

ordered_json JsonRecords(const File& file) {
    ordered_json records = ordered_json::array();
    for (const RecordKindCount& c : file.RecordCounts()) {
        records.push_back({{"kind", c.kind}, {"records", c.records}, {"objects", c.elements}});
    }
    return records;
}

// A null skeleton is stored as JSON null, which keeps array positions equal to the file's indices.
ordered_json JsonSkeletons(const file_info& info) {
    ordered_json skeletons = ordered_json::array();
    for (int32_t i = 0; i < info.SkeletonCount; ++i) {
        const skeleton* s = info.Skeletons[i];
        if (s == nullptr) {
            skeletons.push_back(nullptr);
            continue;
        }
        ordered_json bones = ordered_json::array();
        for (int32_t b = 0; b < s->BoneCount; ++b) {
            // The parent is written as stored, negative for a root, and is not checked against the
            // bone count; a reader of the JSON has to do that before using it as an index.
            bones.push_back(
                {{"name", JsonText(s->Bones[b].Name)}, {"parent", s->Bones[b].ParentIndex}});
        }
        skeletons.push_back({{"name", JsonText(s->Name)}, {"bones", bones}});
    }
    return skeletons;
}

// Keeps null meshes as JSON null, like JsonSkeletons, so positions match the file.
ordered_json JsonMeshes(const file_info& info) {
    ordered_json meshes = ordered_json::array();
    for (int32_t i = 0; i < info.MeshCount; ++i) {
        const mesh* m = info.Meshes[i];
        if (m == nullptr) {
            meshes.push_back(nullptr);
            continue;
        }
        const vertex_data* vd = m->PrimaryVertexData;
        meshes.push_back({{"name", JsonText(m->Name)},
                          {"vertices", vd ? vd->VertexCount : 0},
                          {"triangles", TriangleCount(m->PrimaryTopology)},
                          {"materials", m->MaterialBindingCount},
                          {"boneBindings", m->BoneBindingCount},
                          {"morphTargets", m->MorphTargetCount},
                          {"vertexBytes", vd && vd->VertexType ? vd->VertexType->fileSize : 0},
                          {"layout", vd ? Layout(vd->VertexType) : ""}});
    }
    return meshes;
}

// Null models are dropped, so after one of them the array positions no longer equal the file's
// indices. The same holds for textures, materials, track groups and animations below.
ordered_json JsonModels(const file_info& info) {
    ordered_json models = ordered_json::array();
    for (int32_t i = 0; i < info.ModelCount; ++i) {
        if (const model* m = info.Models[i]) {
            models.push_back({{"name", JsonText(m->Name)},
                              {"skeleton", m->Skeleton ? JsonText(m->Skeleton->Name) : nullptr},
                              {"meshes", m->MeshBindingCount}});
        }
    }
    return models;
}

ordered_json JsonTextures(const file_info& info) {
    ordered_json textures = ordered_json::array();
    for (int32_t i = 0; i < info.TextureCount; ++i) {
        if (const texture* t = info.Textures[i]) {
            textures.push_back({{"file", JsonText(t->FromFileName)},
                                {"width", t->Width},
                                {"height", t->Height},
                                {"type", t->TextureType},
                                {"encoding", t->Encoding},
                                {"subFormat", t->SubFormat},
                                {"bytesPerPixel", t->Layout.BytesPerPixel},
                                {"images", t->ImageCount},
                                {"mipLevels", t->ImageCount > 0 ? t->Images[0].MIPLevelCount : 0}});
        }
    }
    return textures;
}

ordered_json JsonMaterials(const file_info& info) {
    ordered_json materials = ordered_json::array();
    for (int32_t i = 0; i < info.MaterialCount; ++i) {
        if (const material* m = info.Materials[i]) {
            materials.push_back(
                {{"name", JsonText(m->Name)},
                 {"maps", m->MapCount},
                 {"texture", m->Texture ? JsonText(m->Texture->FromFileName) : nullptr}});
        }
    }
    return materials;
}

// Builds two arrays in one walk and returns them as an object with two keys, which JsonInfo takes
// apart again.
ordered_json JsonAnimation(const file_info& info) {
    ordered_json groups = ordered_json::array();
    for (int32_t i = 0; i < info.TrackGroupCount; ++i) {
        if (const track_group* g = info.TrackGroups[i]) {
            groups.push_back({{"name", JsonText(g->Name)},
                              {"transformTracks", g->TransformTrackCount},
                              {"vectorTracks", g->VectorTrackCount},
                              {"textTracks", g->TextTrackCount}});
        }
    }
    ordered_json animations = ordered_json::array();
    for (int32_t i = 0; i < info.AnimationCount; ++i) {
        if (const animation* a = info.Animations[i]) {
            animations.push_back({{"name", JsonText(a->Name)},
                                  {"duration", a->Duration},
                                  {"timeStep", a->TimeStep},
                                  {"oversampling", a->Oversampling},
                                  {"trackGroups", a->TrackGroupCount}});
        }
    }
    return {{"trackGroups", groups}, {"animations", animations}};
}

// ordered_json keeps keys in the order of insertion, so the output follows the order of the
// statements here. The type tag and CRC are written as hex strings, in the same form as in the
// text output.
ordered_json JsonInfo(const File& file, const std::string& path) {
    const FileHeader& h = file.Header();
    ordered_json out = {{"file", path},
                        {"bytes", file.FileSize()},
                        {"formatVersion", h.formatVersion},
                        {"typeTag", Hex(h.typeTag)},
                        {"crc", Hex(h.crc)},
                        {"root", file.TypeName(file.RootType())},
                        {"sections", JsonSections(file)},
                        {"records", JsonRecords(file)},
                        {"strings", file.StringCount()},
                        {"typeDefinitions", file.TypeDefinitionCount()}};
    const file_info* info = file.FileInfo();
    // Without a file_info root the keys below are absent, not null, so a reader can test for their
    // presence.
    if (info == nullptr) {
        return out;
    }
    out["sourceFile"] = JsonText(info->FromFileName);
    if (const exporter_info* e = info->ExporterInfo) {
        // The three revision numbers are joined into one string, for example 2, 8 and 10 into
        // "2.8.10", while the build number stays a number. A file without exporter information has
        // no such key.
        out["exporter"] = {{"name", JsonText(e->ExporterName)},
                           {"version", std::to_string(e->ExporterMajorRevision) + "." +
                                           std::to_string(e->ExporterMinorRevision) + "." +
                                           std::to_string(e->ExporterCustomization)},
                           {"build", e->ExporterBuildNumber}};
    }
    if (const art_tool_info* a = info->ArtToolInfo) {
        out["artTool"] = {{"name", JsonText(a->FromArtToolName)},
                          {"unitsPerMeter", a->UnitsPerMeter}};
    }
    out["skeletons"] = JsonSkeletons(*info);
    out["meshes"] = JsonMeshes(*info);
    out["models"] = JsonModels(*info);
    out["textures"] = JsonTextures(*info);
    out["materials"] = JsonMaterials(*info);
    ordered_json animation = JsonAnimation(*info);
    // Moves the two arrays to the top level, beside the meshes and models, so no extra nesting
    // shows in the output.
    out["trackGroups"] = animation["trackGroups"];
    out["animations"] = animation["animations"];
    return out;
}

} // namespace

// Builds the complete JSON value before writing it, so a failed load leaves out empty and puts its
// message on err. Without the replace handler, dump would throw on the first text that is not
// valid UTF-8, including the path.
int RunInfoJson(const std::string& path, std::ostream& out, std::ostream& err) {
    LoadResult result = LoadFile(path);
    if (!result.Ok()) {
        err << "kv2: " << path << ": " << result.ErrorText() << "\n";
        // Exit code 2 means that the file could not be read, 1 that it was read but did not load.
        return result.unreadable ? 2 : 1;
    }
    // Texts in a file are bytes of unknown encoding: JSON shows what is not UTF-8 replaced.
    out << JsonInfo(*result.file, path).dump(2, ' ', false, ordered_json::error_handler_t::replace)
        << "\n";
    return 0;
}

// Writes each part as it goes, in a fixed order from the file's structure to its contents. Load
// failures give the same message and exit codes as RunInfoJson.
int RunInfo(const std::string& path, std::ostream& out, std::ostream& err) {
    LoadResult result = LoadFile(path);
    if (!result.Ok()) {
        err << "kv2: " << path << ": " << result.ErrorText() << "\n";
        return result.unreadable ? 2 : 1;
    }
    // result.file is dereferenced only after Ok() has passed.
    const File& file = *result.file;
    Header(file, path, out);
    Sections(file, out);
    Counts(file, out);
    // A root of another type is not an error: the structural parts are already printed, a note
    // replaces the rest and the exit code stays 0.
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
