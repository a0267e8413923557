// Basic types of the host SDK: time, intervals, class identifiers, super classes and the
// opaque window-system handles that plug-ins pass around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Integer types of the SDK's signatures.
using BOOL = int;
using DWORD = std::uint32_t;
using ULONG = unsigned long;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using UINT = unsigned int;
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using INT_PTR = std::intptr_t;
using COLORREF = std::uint32_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Opaque window-system handles. The host hands them out; plug-ins only pass them back.
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Time is counted in ticks.
using TimeValue = int;
constexpr int TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = -0x7FFFFFFF;
constexpr TimeValue TIME_PosInfinity = 0x7FFFFFFF;
// The host keeps every scene time (keys, ranges, the current time) within +-kSceneTimeLimit
// ticks (about 62 hours), so that the difference of two scene times, and a scene time plus a
// frame, still fit a TimeValue.
constexpr TimeValue kSceneTimeLimit = 0x3FFFFFFF;

inline double TicksToSec(TimeValue t) {
    return double(t) / TIME_TICKSPERSEC;
}
inline TimeValue SecToTicks(double s) {
    return TimeValue(s * TIME_TICKSPERSEC + (s < 0 ? -0.5 : 0.5));
}

// A closed time range [start, end].
class Interval {
public:
    Interval() = default;
    Interval(TimeValue start, TimeValue end) : start_(start), end_(end) {}
    TimeValue Start() const { return start_; }
    TimeValue End() const { return end_; }
    void SetStart(TimeValue t) { start_ = t; }
    void SetEnd(TimeValue t) { end_ = t; }
    void Set(TimeValue start, TimeValue end) {
        start_ = start;
        end_ = end;
    }
    TimeValue Duration() const { return end_ - start_; }
    bool InInterval(TimeValue t) const { return t >= start_ && t <= end_; }
    bool operator==(const Interval&) const = default;

private:
    TimeValue start_ = 0;
    TimeValue end_ = 0;
};

inline const Interval FOREVER{TIME_NegInfinity, TIME_PosInfinity};

// Super class identifiers.
using SClass_ID = ULONG;
constexpr SClass_ID GEN_DERIVOB_CLASS_ID = 0x2;
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x10;
constexpr SClass_ID CAMERA_CLASS_ID = 0x20;
constexpr SClass_ID LIGHT_CLASS_ID = 0x30;
constexpr SClass_ID SHAPE_CLASS_ID = 0x40;
constexpr SClass_ID HELPER_CLASS_ID = 0x50;
constexpr SClass_ID BASENODE_CLASS_ID = 0x1;
constexpr SClass_ID OSM_CLASS_ID = 0x810; // object-space modifiers
constexpr SClass_ID SCENE_EXPORT_CLASS_ID = 0xA20;
constexpr SClass_ID SCENE_IMPORT_CLASS_ID = 0xA10;
constexpr SClass_ID MATERIAL_CLASS_ID = 0xC00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0xC10;
constexpr SClass_ID UTILITY_CLASS_ID = 0x1020;
constexpr SClass_ID CTRL_MATRIX3_CLASS_ID = 0x9008;
constexpr SClass_ID NOTETRACK_CLASS_ID = 0x90D0;
constexpr SClass_ID CUST_ATTRIB_CLASS_ID = 0x1100;
constexpr SClass_ID PARAMETER_BLOCK2_CLASS_ID = 0x1110;

// A class identifier: two 32-bit words.
class Class_ID {
public:
    constexpr Class_ID() = default;
    constexpr Class_ID(ULONG a, ULONG b) : a_(std::uint32_t(a)), b_(std::uint32_t(b)) {}
    constexpr ULONG PartA() const { return a_; }
    constexpr ULONG PartB() const { return b_; }
    constexpr bool operator==(const Class_ID&) const = default;
    constexpr bool operator<(const Class_ID& o) const {
        return a_ < o.a_ || (a_ == o.a_ && b_ < o.b_);
    }

private:
    std::uint32_t a_ = 0xFFFFFFFF;
    std::uint32_t b_ = 0xFFFFFFFF;
};

// An interface identifier, as asked of `GetInterface`.
using Interface_ID = Class_ID;

// Class identifiers of the host's own classes.
constexpr ULONG TRIOBJ_CLASS_ID = 0x9;
constexpr ULONG SPLINESHAPE_CLASS_ID = 0xA;
constexpr ULONG SPHERE_CLASS_ID = 0x11;
constexpr ULONG PATCHOBJ_CLASS_ID = 0x1030;
constexpr ULONG TARGET_CLASS_ID = 0x1020;
constexpr ULONG SIMPLE_CAM_CLASS_ID = 0x1001;
constexpr ULONG LOOKAT_CAM_CLASS_ID = 0x1002;
constexpr ULONG OMNI_LIGHT_CLASS_ID = 0x1011;
constexpr ULONG SPOT_LIGHT_CLASS_ID = 0x1012;
constexpr ULONG DIR_LIGHT_CLASS_ID = 0x1013;
constexpr ULONG FSPOT_LIGHT_CLASS_ID = 0x1014;
constexpr ULONG TDIR_LIGHT_CLASS_ID = 0x1015;
constexpr ULONG DUMMY_CLASS_ID = 0x2001;
constexpr ULONG POINTHELP_CLASS_ID = 0x2002;
constexpr ULONG BONE_OBJ_CLASS_ID = 0x2003;
constexpr ULONG DERIVOB_CLASS_ID = 0x1;
constexpr ULONG DMTL_CLASS_ID = 0x2;  // standard material
constexpr ULONG DMTL2_CLASS_ID = 0x3; // second standard material class
constexpr ULONG MULTI_CLASS_ID = 0x200;
constexpr ULONG SHADER_MTL_CLASS_ID = 0x7C3A1E01;
constexpr ULONG BMTEX_CLASS_ID = 0x240;
constexpr ULONG CHECKER_CLASS_ID = 0x241;
constexpr ULONG SOLIDCOLOR_CLASS_ID = 0x242;
constexpr ULONG PRS_CONTROL_CLASS_ID = 0x2005;
constexpr ULONG NOTETRACK_DEFAULT_CLASS_ID = 0xFF;
constexpr ULONG CUSTATTRIB_GENERIC_CLASS_ID = 0x5C1A0001;

// Modifiers.
inline constexpr Class_ID SKIN_CLASSID{0x95C723, 0x15666};
inline constexpr Class_ID PHYSIQUE_CLASSID{0x100, 0};
inline constexpr Class_ID COMMAND_SKIN_CLASSID{0x37E26E45, 0x543B6B2A};

// Transform controllers of the biped system (the host reports them; scenes may carry them).
inline constexpr Class_ID BIPSLAVE_CONTROL_CLASS_ID{0x9154, 0};
inline constexpr Class_ID BIPBODY_CONTROL_CLASS_ID{0x9156, 0};
inline constexpr Class_ID FOOTPRINT_CLASS_ID{0x3011, 0};

// Interface identifiers asked of `GetInterface (ULONG)`.
constexpr ULONG I_SKIN = 0x10000;
constexpr ULONG I_PHYINTERFACE = 0x100100;
// Asked of `Mesh::GetInterface`.
inline constexpr Interface_ID MESH_NORMAL_SPEC_INTERFACE{0x3B4F2A61, 0x7C8E1D02};
// Asked of a shader material: its bitmap manager.
inline constexpr Interface_ID SHADER_MTL_MANAGER_INTERFACE{0x6DCE7429, 0x200169AC};

// Memory that the host owns (app-data chunks).
void* MAX_malloc(std::size_t size);
void MAX_free(void* block);

// The host's assertion report: logs and lets the caller go on.
void assert1(int line, const char* file, const char* function = nullptr,
             const char* expression = nullptr);
int HostAssertionCount();

// Where host warnings and assertion reports go (standard error by default).
void SetHostMessageSink(std::function<void(const char*)> sink);
void HostMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
