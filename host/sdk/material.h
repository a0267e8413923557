// Materials and texture maps: standard, multi and shader materials; bitmap, solid colour
// and checker maps; the scene material library.
#pragma once

#include "host/sdk/animatable.h"
#include "host/sdk/bitmap.h"
#include "host/sdk/geometry.h"

#include <memory>
#include <string>
#include <vector>

class Texmap;

// The base of materials and maps: a name and named sub-map slots.
class MtlBase : public ReferenceTarget {
public:
    MtlBase(SClass_ID sid, Class_ID cid, const char* name);
    const MSTR& GetName() const { return name_; }
    void SetName(const char* name) { name_ = name; }

    virtual int NumSubTexmaps() const { return int(subTexmaps_.size()); }
    virtual Texmap* GetSubTexmap(int i) const;
    virtual MSTR GetSubTexmapSlotName(int i) const;
    virtual void SetSubTexmap(int i, Texmap* map);
    int NumRefs() override;
    ReferenceTarget* GetReference(int i) override;

protected:
    // Declares the slots (by name); their maps start empty.
    void SetSlots(const std::vector<const char*>& names);
    int AddSlot(const char* name);

private:
    MSTR name_;
    std::vector<MSTR> slotNames_;
    std::vector<Texmap*> subTexmaps_;
};

class Mtl : public MtlBase {
public:
    Mtl(Class_ID cid, const char* name);

    virtual BOOL IsMultiMtl() const { return FALSE; }
    virtual int NumSubMtls() const { return 0; }
    virtual Mtl* GetSubMtl(int) const { return nullptr; }
    virtual MSTR GetSubMtlSlotName(int) const { return MSTR(); }
    virtual void SetSubMtl(int, Mtl*) {}

    // Shading values of sub-material `mtlNum` (0 for plain materials), front or back face.
    virtual Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE) const;
    virtual Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) const;
    virtual Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE) const;
    virtual float GetShininess(int mtlNum = 0, BOOL backFace = FALSE) const;
    virtual float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE) const;
    virtual float GetXParency(int mtlNum = 0, BOOL backFace = FALSE) const;
    virtual float GetSelfIllum(int mtlNum = 0, BOOL backFace = FALSE) const;
    virtual BOOL GetSelfIllumColorOn(int mtlNum = 0, BOOL backFace = FALSE) const;
    virtual Color GetSelfIllumColor(int mtlNum = 0, BOOL backFace = FALSE) const;
};

// Map slots of the standard material, by index.
constexpr int ID_AM = 0;  // ambient
constexpr int ID_DI = 1;  // diffuse
constexpr int ID_SP = 2;  // specular
constexpr int ID_SH = 3;  // glossiness (shininess)
constexpr int ID_SS = 4;  // specular level (shininess strength)
constexpr int ID_SI = 5;  // self-illumination
constexpr int ID_OP = 6;  // opacity
constexpr int ID_FI = 7;  // filter colour
constexpr int ID_BU = 8;  // bump
constexpr int ID_RL = 9;  // reflection
constexpr int ID_RR = 10; // refraction
constexpr int ID_DP = 11; // displacement
constexpr int STD_NUM_MAPS = 12;

// Slot names: "Ambient Color", "Diffuse Color", "Specular Color", "Specular Level",
// "Glossiness", "Self-Illumination", "Opacity", "Filter Color", "Bump", "Reflection",
// "Refraction", "Displacement".
const char* StdMatSlotName(int id);
int StdMatSlotFromName(const char* name);

class StdMat : public Mtl {
public:
    explicit StdMat(const char* name = "Material", ULONG classA = DMTL_CLASS_ID);

    Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE) const override;
    Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) const override;
    Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE) const override;
    float GetShininess(int mtlNum = 0, BOOL backFace = FALSE) const override;
    float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE) const override;
    float GetXParency(int mtlNum = 0, BOOL backFace = FALSE) const override;
    float GetSelfIllum(int mtlNum = 0, BOOL backFace = FALSE) const override;
    BOOL GetSelfIllumColorOn(int mtlNum = 0, BOOL backFace = FALSE) const override;
    Color GetSelfIllumColor(int mtlNum = 0, BOOL backFace = FALSE) const override;

    BOOL GetTwoSided() const { return twoSided_; }
    void SetTwoSided(BOOL on) { twoSided_ = on; }
    void SetAmbient(const Color& c) { ambient_ = c; }
    void SetDiffuse(const Color& c) { diffuse_ = c; }
    void SetSpecular(const Color& c) { specular_ = c; }
    // Glossiness 0..1.
    void SetShininess(float v) { shininess_ = v; }
    // Specular level, 0..1 (may exceed 1).
    void SetShinStr(float v) { shinStr_ = v; }
    // Transparency 0..1 (1 - opacity).
    void SetXParency(float v) { xparency_ = v; }
    void SetSelfIllum(float v) { selfIllum_ = v; }
    void SetSelfIllumColorOn(BOOL on) { selfIllumColorOn_ = on; }
    void SetSelfIllumColor(const Color& c) { selfIllumColor_ = c; }
    // Map amount per slot, 0..1 (1 by default).
    float GetTexmapAmt(int id) const;
    void SetTexmapAmt(int id, float amount);

private:
    Color ambient_{0.588f, 0.588f, 0.588f};
    Color diffuse_{0.588f, 0.588f, 0.588f};
    Color specular_{0.9f, 0.9f, 0.9f};
    float shininess_ = 0.1f;
    float shinStr_ = 0.0f;
    float xparency_ = 0.0f;
    float selfIllum_ = 0.0f;
    BOOL selfIllumColorOn_ = FALSE;
    Color selfIllumColor_{0.0f, 0.0f, 0.0f};
    BOOL twoSided_ = FALSE;
    float amounts_[STD_NUM_MAPS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// Sub-materials selected by face material identifier.
class MultiMtl : public Mtl {
public:
    explicit MultiMtl(const char* name = "Multi/Sub-Object");
    BOOL IsMultiMtl() const override { return TRUE; }
    int NumSubMtls() const override { return int(subs_.size()); }
    Mtl* GetSubMtl(int i) const override;
    MSTR GetSubMtlSlotName(int i) const override;
    void SetSubMtl(int i, Mtl* m) override;
    void SetNumSubMtls(int n);
    void SetSubMtlSlotName(int i, const char* name);
    // Values of sub-material mtlNum (wrapped), or the defaults without one.
    Color GetAmbient(int mtlNum = 0, BOOL backFace = FALSE) const override;
    Color GetDiffuse(int mtlNum = 0, BOOL backFace = FALSE) const override;
    Color GetSpecular(int mtlNum = 0, BOOL backFace = FALSE) const override;
    float GetShininess(int mtlNum = 0, BOOL backFace = FALSE) const override;
    float GetShinStr(int mtlNum = 0, BOOL backFace = FALSE) const override;
    float GetXParency(int mtlNum = 0, BOOL backFace = FALSE) const override;
    float GetSelfIllum(int mtlNum = 0, BOOL backFace = FALSE) const override;
    BOOL GetSelfIllumColorOn(int mtlNum = 0, BOOL backFace = FALSE) const override;
    Color GetSelfIllumColor(int mtlNum = 0, BOOL backFace = FALSE) const override;
    int NumRefs() override { return NumSubMtls(); }
    ReferenceTarget* GetReference(int i) override;

private:
    const Mtl* Sub(int mtlNum) const;
    std::vector<Mtl*> subs_;
    std::vector<MSTR> slotNames_;
};

// The effect bitmap parameters of a shader material, by index.
class IShaderMtlManager {
public:
    virtual ~IShaderMtlManager() = default;
    virtual int NumBitmapParams() const = 0;
    // The bitmap file of parameter i, or null.
    virtual const char* GetBitmapName(int i) const = 0;
};

// A material drawn by an effect file; its textures are bitmap parameters of the effect
// (indexed; each may be empty). Answers SHADER_MTL_MANAGER_INTERFACE.
class ShaderMtl : public Mtl, public IShaderMtlManager {
public:
    explicit ShaderMtl(const char* name = "Shader Material");
    const MSTR& GetEffectFile() const { return effectFile_; }
    void SetEffectFile(const char* file) { effectFile_ = file; }
    int NumBitmapParams() const override { return int(bitmaps_.size()); }
    const char* GetBitmapName(int i) const override;
    const char* GetBitmapParamName(int i) const;
    void SetBitmapParam(int i, const char* paramName, const char* file);
    Color GetDiffuse(int = 0, BOOL = FALSE) const override { return diffuse_; }
    void SetDiffuse(const Color& c) { diffuse_ = c; }
    void* GetInterface(Interface_ID id) override;
    using Mtl::GetInterface;

private:
    struct BitmapParam {
        MSTR name;
        MSTR file;
    };
    MSTR effectFile_;
    std::vector<BitmapParam> bitmaps_;
    Color diffuse_{0.588f, 0.588f, 0.588f};
};

// Texture tiling flags.
constexpr int U_WRAP = 1;
constexpr int V_WRAP = 2;
constexpr int U_MIRROR = 4;
constexpr int V_MIRROR = 8;
// Where a map takes its coordinates from.
constexpr int UVWSRC_EXPLICIT = 0;  // a texture map channel of the mesh
constexpr int UVWSRC_OBJXYZ = 1;    // object coordinates
constexpr int UVWSRC_EXPLICIT2 = 2; // the vertex colour channel
constexpr int UVWSRC_WORLDXYZ = 3;  // world coordinates

// Placement of a map in texture space.
struct UVPlacement {
    float uOffset = 0, vOffset = 0;
    float uTiling = 1, vTiling = 1;
    float wAngle = 0; // rotation about w, radians
    int tiling = U_WRAP | V_WRAP;
    int uvwSource = UVWSRC_EXPLICIT;
    int mapChannel = 1;
    bool operator==(const UVPlacement&) const = default;
};

class Texmap : public MtlBase {
public:
    Texmap(Class_ID cid, const char* name);

    // Texture-space transform: scale by tiling, rotate by the angle, then offset.
    virtual void GetUVTransform(Matrix3& uvtrans) const;
    virtual int GetTextureTiling() const { return placement_.tiling; }
    virtual int GetUVWSource() const { return placement_.uvwSource; }
    virtual int GetMapChannel() const { return placement_.mapChannel; }
    UVPlacement& Placement() { return placement_; }
    const UVPlacement& Placement() const { return placement_; }

    // The map's colour at texture coordinates (u, v), v up, before placement.
    virtual AColor EvalColorUV(float u, float v) const = 0;
    // Renders the map over the whole bitmap (texture space 0..1 across it, row 0 at the
    // top) at time t.
    virtual void RenderBitmap(TimeValue t, Bitmap* bm, float scale3D = 1.0f, BOOL filter = FALSE);
    // Loads what the map needs from disk for time t.
    virtual int LoadMapFiles(TimeValue) { return 1; }

private:
    UVPlacement placement_;
};

// Where a bitmap map's alpha comes from.
constexpr int ALPHA_FILE = 0; // the image's own alpha
constexpr int ALPHA_RGB = 2;  // the intensity of the colour
constexpr int ALPHA_NONE = 3; // opaque

class BitmapTex : public Texmap {
public:
    explicit BitmapTex(const char* name = "Map");
    ~BitmapTex() override;
    const char* GetMapName() const { return mapName_.data(); }
    void SetMapName(const char* file);
    int GetAlphaSource() const { return alphaSource_; }
    void SetAlphaSource(int source) { alphaSource_ = source; }
    // The loaded image, loaded on first use; null when the file cannot be read.
    Bitmap* GetBitmap(TimeValue t = 0);
    // Why the last load failed (empty after a success).
    const std::string& LoadError() const { return loadError_; }
    int LoadMapFiles(TimeValue t) override;
    AColor EvalColorUV(float u, float v) const override;
    void RenderBitmap(TimeValue t, Bitmap* bm, float scale3D = 1.0f, BOOL filter = FALSE) override;

private:
    void FreeBitmap();
    MSTR mapName_;
    int alphaSource_ = ALPHA_FILE;
    Bitmap* bitmap_ = nullptr;
    bool loadTried_ = false;
    std::string loadError_;
};

class SolidColorTex : public Texmap {
public:
    explicit SolidColorTex(const char* name = "Color", AColor color = AColor(1, 1, 1, 1));
    AColor GetColor() const { return color_; }
    void SetColor(const AColor& c) { color_ = c; }
    AColor EvalColorUV(float u, float v) const override;

private:
    AColor color_;
};

// Two colours in a 2 x 2 checker per texture tile; each colour may be replaced by a map
// (slots "Color 1" and "Color 2").
class CheckerTex : public Texmap {
public:
    explicit CheckerTex(const char* name = "Checker");
    AColor GetColor(int i) const { return colors_[i & 1]; }
    void SetColor(int i, const AColor& c) { colors_[i & 1] = c; }
    AColor EvalColorUV(float u, float v) const override;

private:
    AColor colors_[2] = {AColor(0, 0, 0, 1), AColor(1, 1, 1, 1)};
};

// The scene's material library.
class MtlBaseLib {
public:
    int Count() const { return int(items_.size()); }
    MtlBase* operator[](int i) const { return items_[std::size_t(i)]; }
    void Add(MtlBase* m);
    void Remove(MtlBase* m);
    int FindMtl(const MtlBase* m) const;

private:
    std::vector<MtlBase*> items_;
};
