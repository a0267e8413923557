// Lengths on import: the units a scene may be in, and the unit a source file is in.
#pragma once

#include <string>

struct aiScene;

struct LengthUnit {
    std::string name; // as the user writes it: "cm", "m", "in"...
    double meters = 0;
};

// A unit by its short or long name ("cm", "centimetres", "inch"...); false when unknown.
bool LengthUnitByName(const std::string& name, LengthUnit* unit);
// The short names accepted, for messages and help.
std::string LengthUnitNames();
// "1 cm", "2.54 cm", "1 m": a length in the best-fitting short name.
std::string DescribeLength(double meters);

struct SourceUnit {
    double meters = 0; // one unit of the file's lengths; 0 when the file gives none
    std::string how;   // where it comes from: "FBX unit scale factor"...
    // A scale Assimp has already put on the root node for the unit (Collada); the import
    // takes it off again and converts every length instead.
    double rootScale = 1;
};

// What the file (as Assimp read it from `path`) says about its unit.
SourceUnit SourceUnitOf(const aiScene* scene, const std::string& path);
