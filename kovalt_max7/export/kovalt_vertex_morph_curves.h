#pragma once
// Vertex morph curves: the frames a mesh captures, fitted per vertex into one curve per channel
// (position, normal, each colour and each coordinate channel) and stored as vertex annotation
// sets of curve2 values named "VertexMorphCurve" and the channel.

#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"

#include <cstdint>

namespace kovalt {

struct vertex_morph_capture;

// Room for FrameCount frames of every vertex of the layout's channels; null when the layout has
// none or memory is short (the curves are then left out).
vertex_morph_capture* BeginVertexMorphCapture(const kovalt_member_definition* Layout,
                                              int32_t VertexCount, int32_t FrameCount);
// Keeps the channel values of one captured frame (VertexCount vertices of the layout).
void CaptureVertexMorphFrame(vertex_morph_capture* Capture, int32_t Frame, const void* Vertices);
// Fits every vertex of every channel over the captured frames, spaced Duration / FrameCount
// seconds, with the mesh settings, and appends a set for each channel in which some vertex's
// curve is not constant. Records come from the arena.
void AddVertexMorphCurveSets(vertex_morph_capture* Capture, const kovalt_settings_node* Settings,
                             float Duration, kovalt_memory_arena* Arena, vertex_data& Data);
void FreeVertexMorphCapture(vertex_morph_capture* Capture); // null is ignored

// A curve that holds one value: the identity, the constant formats, or a float curve with one
// knot (or none and no controls). Quantised curves never count as constant.
bool IsConstantMorphCurve(const curve2& Curve);

} // namespace kovalt
