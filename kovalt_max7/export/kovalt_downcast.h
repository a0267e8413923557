#pragma once
// The caster of the texture tools: for every material of every low-resolution mesh it renders,
// in the material's texture space, a normal map (object space, tangent space, or a bump map)
// and a colour map per castable texture channel, shooting a ray from each sample of the
// low-resolution surface along its normal to the high-resolution meshes and reading the normal
// and textures found there. The maps are written next to the low-resolution textures.
//
// Rays are cast on every core. The samples and the generator values of supersampling are drawn
// in one fixed order first and the results summed in that order, so the maps are bit for bit
// those of a single thread.

#include "kovalt_max7/export/kovalt_tool_node_graph.h"
#include "kovalt_max7/rt/kovalt_voxel_grid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kovalt {

struct kovalt_progress_window;

enum cast_output_format : int32_t {
    ObjectSpaceNormalMap = 0,
    TangentSpaceNormalMap = 1,
    BumpMap = 2,
};

constexpr int32_t MaximumCastSlots = 16;

struct cast_request {
    std::string DebugDirectory;          // empty: no debug copies of the sources
    std::string CustomFilenameAttribute; // empty: not used
    bool Overwrite = false;
    int32_t Supersampling = 1;
    bool CastAlpha = false;
    std::vector<std::string> ChannelNames;  // empty: every channel
    std::vector<std::string> MaterialNames; // empty: every material
    bool MirrorOn = false;
    float MirrorNormal[3] = {1, 0, 0};
    float MirrorDistance = 0;
    int32_t Width = 512;
    int32_t Height = 512;
    std::string Suffix = "_KovaltCast";
    std::string Extension = "tga";
    bool UseRayNormalForMisses = true;
    bool FillUncastPixels = true;
    int32_t OutputFormat = TangentSpaceNormalMap;
    float BumpHeight = 1.0f;
    bool WrapToTexture = false;
    std::string WriteToFile; // empty: every target goes to its own file
    bool AutoClose = false;
    bool ForceChannels = false;
    std::string BumpMapChannelName; // empty: "normalCamera" or "Bump"
    float UMultiplier = 1.0f;
    float VMultiplier = 1.0f;
    float NMultiplier = 1.0f;
    bool AllowFallback = true;
    voxel_grid_query PrimaryQuery = {true, -3.40282347e+38f, 3.40282347e+38f, true, false};
    voxel_grid_query FallbackQuery = {true, -3.40282347e+38f, 3.40282347e+38f, true, false};
    int32_t ThreadCount = 0; // most threads casting rays; 0: the worker pool's (every core)
};

// The names of the output formats, "(unknown)" for another value.
const char* CastOutputFormatName(int32_t Format);

// Casts every low-resolution mesh of Low from the meshes of High. Always true: failures are
// reported on the progress window (which may be null) and skip the piece concerned.
bool CastNormalMaps(tool_context* Context, tool_node_graph* Low, tool_node_graph* High,
                    const cast_request& Request, kovalt_progress_window* Window);

// The supersampling generator shared by every cast while the library is loaded.
uint32_t GetCastGeneratorState();
void SetCastGeneratorState(uint32_t State);

} // namespace kovalt
