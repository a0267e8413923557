/*
 * Works out how many metres one length unit of an imported scene file stands for, and translates
 * between unit names and metres. SourceUnitOf first settles the format from the importer's
 * metadata or the path's extension, then takes the unit from a metadata number (FBX), from the
 * root node's scale (Collada) or as a fixed metre for the other known formats. An unrecognised
 * format leaves the result at its defaults, with meters at 0. The name lookup and the length
 * formatting share one constant table, and the scene is only read.
 */
#include "host/scene/scene_import_units.h"

#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace {
struct KnownUnit {
    const char* name;
    double meters;
    const char* longNames[3];
};
// DescribeLength falls back on the entry at index 1, so cm has to stay second. Unused long-name
// slots are null, and loops over them must check for that.
constexpr KnownUnit kUnits[] = {
    {"mm", 0.001, {"millimetre", "millimeter", nullptr}},
    {"cm", 0.01, {"centimetre", "centimeter", nullptr}},
    {"dm", 0.1, {"decimetre", "decimeter", nullptr}},
    {"m", 1.0, {"metre", "meter", nullptr}},
    {"km", 1000.0, {"kilometre", "kilometer", nullptr}},
    {"in", 0.0254, {"inch", "inches", nullptr}},
    {"ft", 0.3048, {"foot", "feet", nullptr}},
    {"yd", 0.9144, {"yard", nullptr, nullptr}},
    {"mi", 1609.344, {"mile", nullptr, nullptr}},
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Metadata is tested by substring and the extension by equality, both in lower case. Either match
// is enough and the first test that passes wins: metadata naming glTF gives "glTF" even for a path
// ending in .fbx.
std::string FormatOf(const aiScene* scene, const std::string& path) {
    aiString format;
    std::string text;
    if (scene->mMetaData && scene->mMetaData->Get("SourceAsset_Format", format))
        text = Lower(format.C_Str());
    std::string ext = Lower(std::filesystem::path(path).extension().string());
    auto is = [&](const char* word, std::initializer_list<const char*> exts) {
        if (text.find(word) != std::string::npos)
            return true;
        return std::find_if(exts.begin(), exts.end(), [&](const char* e) { return ext == e; }) !=
               exts.end();
    };
    if (is("gltf", {".gltf", ".glb"}))
        return "glTF";
    if (is("fbx", {".fbx"}))
        return "FBX";
    if (is("collada", {".dae", ".zae"}))
        return "Collada";
    if (is("x3d", {".x3d", ".x3db", ".x3dv"}))
        return "X3D";
    if (is("industry foundation classes", {".ifc", ".ifczip"}))
        return "IFC";
    if (is("blender", {".blend"}))
        return "Blender";
    return "";
}

// A positive number of the scene's metadata, whichever numeric type the importer used.
bool MetadataNumber(const aiScene* scene, const char* key, double* value) {
    const aiMetadata* md = scene->mMetaData;
    for (unsigned i = 0; md && i < md->mNumProperties; ++i) {
        if (std::string(md->mKeys[i].C_Str()) != key)
            continue;
        const aiMetadataEntry& e = md->mValues[i];
        // The entry's data is untyped, so the cast has to follow mType.
        if (e.mType == AI_FLOAT)
            *value = *static_cast<const float*>(e.mData);
        else if (e.mType == AI_DOUBLE)
            *value = *static_cast<const double*>(e.mData);
        else if (e.mType == AI_INT32)
            *value = *static_cast<const std::int32_t*>(e.mData);
        else
            return false;
        // Zero, negative, infinite and NaN values are refused only after *value was written, so
        // callers must go by the result.
        return std::isfinite(*value) && *value > 0;
    }
    return false;
}

// Assimp scales the root (a visual scene, which has no transform of its own) by the
// file's <unit meter=...>, and turns it Y-up: what scale the root carries is the unit.
double ColladaRootScale(const aiScene* scene) {
    // A rotation keeps the length of the columns, so the Y-up turn drops out and only the scale is
    // left.
    const aiMatrix4x4& m = scene->mRootNode->mTransformation;
    double columns[3] = {aiVector3D(m.a1, m.b1, m.c1).Length(),
                         aiVector3D(m.a2, m.b2, m.c2).Length(),
                         aiVector3D(m.a3, m.b3, m.c3).Length()};
    double mean = (columns[0] + columns[1] + columns[2]) / 3;
    // The negated comparison also catches NaN. Lengths of 1, 1 and 2 average 1.333 and differ from
    // it by far more than the 0.01 percent allowed, so they give 1.
    for (double c : columns)
        if (!(mean > 0) || std::fabs(c - mean) > 1e-4 * mean)
            return 1; // not a uniform scale: not one Assimp made for the unit
    return mean;
}
} // namespace

// Case is ignored and a long name may carry an added "s", so "Centimetres" gives cm. An unknown
// name leaves *unit untouched.
bool LengthUnitByName(const std::string& name, LengthUnit* unit) {
    std::string n = Lower(name);
    for (const KnownUnit& k : kUnits) {
        bool match = n == k.name;
        for (const char* l : k.longNames)
            match = match || (l && (n == l || n == std::string(l) + "s"));
        if (match) {
            *unit = {k.name, k.meters};
            return true;
        }
    }
    return false;
}

std::string LengthUnitNames() {
    std::string out;
    for (const KnownUnit& k : kUnits)
        out += (out.empty() ? "" : ", ") + std::string(k.name);
    return out;
}

// A length within a millionth of a table unit is shown in that unit, any other in centimetres:
// 1000 gives "1 km" and 0.5 gives "50 cm".
std::string DescribeLength(double meters) {
    const KnownUnit* best = &kUnits[1];
    for (const KnownUnit& k : kUnits)
        if (std::fabs(meters - k.meters) <= 1e-6 * k.meters)
            best = &k;
    char text[64];
    std::snprintf(text, sizeof text, "%.6g %s", meters / best->meters, best->name);
    return text;
}

SourceUnit SourceUnitOf(const aiScene* scene, const std::string& path) {
    SourceUnit unit;
    std::string format = FormatOf(scene, path);
    if (format == "FBX") {
        double cm = 0; // FBX counts its unit in centimetres
        if (MetadataNumber(scene, "UnitScaleFactor", &cm)) {
            // A factor of 2.54 gives 0.0254 metres. Without a usable number, meters stays 0 and
            // `how` stays empty.
            unit.meters = cm * 0.01;
            unit.how = "FBX unit scale factor";
        }
    } else if (format == "Collada") {
        // Collada's unit defaults to the metre.
        unit.rootScale = ColladaRootScale(scene);
        unit.meters = unit.rootScale;
        unit.how = "Collada <unit>";
    } else if (!format.empty()) {
        // These formats measure in metres by definition (Blender's default unit, IFC as
        // Assimp converts it).
        unit.meters = 1;
        unit.how = format + " measures in metres";
    }
    return unit;
}
