#pragma once
// Basis conversion: moves a whole file's contents from the art tool's coordinate system and
// unit scale (held by its art_tool_info) into another, p' = L p + t.

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_transform_math.h"

namespace kovalt {

struct kovalt_basis {
    float UnitsPerMeter;
    float Origin[3];
    float Right[3];
    float Up[3];
    float Back[3];
};

struct kovalt_basis_change {
    float Translation[3];
    kovalt_matrix3 Linear;
    kovalt_matrix3 Inverse;
};

// Flags of ApplyBasisChange.
constexpr uint32_t BasisRenormaliseDirections = 1;
constexpr uint32_t BasisReverseMirroredWinding = 2;

// The basis the file's art_tool_info records.
kovalt_basis ArtToolBasis(const art_tool_info& Info);
// The change from the file's recorded basis to Target; false (and a message) when the file has
// no art tool info.
bool ComputeBasisChange(const file_info& File, const kovalt_basis& Target,
                        kovalt_basis_change& Change);
// Applies the change to skeletons, meshes, models and animations; textures and materials are
// not touched.
void ApplyBasisChange(file_info& File, const kovalt_basis_change& Change, float PositionTolerance,
                      float ScaleTolerance, uint32_t Flags);
// p' = L p + t, orientation L R L^-1 (length kept), scale/shear L M L^-1; flags recomputed.
kovalt_transform TransformTransform(const kovalt_transform& Transform,
                                    const kovalt_basis_change& Change);

} // namespace kovalt
