/*
 * Implements materials and the texture maps in their slots, from stored colours down to single
 * pixels. The base material answers with constants, which the standard material replaces by its
 * own values and the multi-material by those of a sub-material chosen by number. A map draws
 * itself into a bitmap by evaluating its colour at each pixel centre, but a bitmap texture reads
 * its source image directly. That image is loaded on the first GetBitmap call, which must come
 * before EvalColorUV for it to return image colours. Maps and sub-materials are held by plain
 * pointers and are not deleted here.
 */
#include "host/sdk/material.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// The position in this table is the slot number used by the name lookups, the slots of StdMat and
// its amounts, so reordering it changes the meaning of all of them.
const char* const kStdSlotNames[STD_NUM_MAPS] = {
    "Ambient Color", "Diffuse Color",     "Specular Color", "Specular Level",
    "Glossiness",    "Self-Illumination", "Opacity",        "Filter Color",
    "Bump",          "Reflection",        "Refraction",     "Displacement"};

WORD ToWord(float v) {
    // Clamping comes first because a value above 1 would overflow the 16-bit result. 0.5 becomes
    // 32767.5 and rounds to 32768.
    v = std::clamp(v, 0.0f, 1.0f);
    return WORD(std::lround(v * 65535.0f));
}

float Wrap01(float x) {
    // Uses floor rather than truncation so negative values wrap too: 1.25 gives 0.25 and -0.25
    // gives 0.75.
    return x - std::floor(x);
}
} // namespace

const char* StdMatSlotName(int id) {
    return id >= 0 && id < STD_NUM_MAPS ? kStdSlotNames[id] : nullptr;
}

int StdMatSlotFromName(const char* name) {
    // Letter case is ignored, and a null name is compared as an empty string. The index found is
    // valid for StdMatSlotName.
    for (int i = 0; i < STD_NUM_MAPS; ++i)
        if (EqualsNoCase(kStdSlotNames[i], name ? name : ""))
            return i;
    return -1;
}

MtlBase::MtlBase(SClass_ID sid, Class_ID cid, const char* name)
    : ReferenceTarget(sid, cid), name_(name) {}

Texmap* MtlBase::GetSubTexmap(int i) const {
    if (i < 0 || i >= int(subTexmaps_.size()))
        return nullptr;
    return subTexmaps_[std::size_t(i)];
}

MSTR MtlBase::GetSubTexmapSlotName(int i) const {
    if (i < 0 || i >= int(slotNames_.size()))
        return MSTR();
    return slotNames_[std::size_t(i)];
}

void MtlBase::SetSubTexmap(int i, Texmap* map) {
    if (i >= 0 && i < int(subTexmaps_.size()))
        subTexmaps_[std::size_t(i)] = map;
}

// A map or material refers to the maps in its slots. Empty slots count as well, so GetReference
// can return null within the range.
int MtlBase::NumRefs() {
    return NumSubTexmaps();
}

ReferenceTarget* MtlBase::GetReference(int i) {
    return GetSubTexmap(i);
}

// Replaces names and maps together, which empties every slot, so it has to run before maps are
// assigned. Both lists must keep equal lengths because one index serves both.
void MtlBase::SetSlots(const std::vector<const char*>& names) {
    slotNames_.assign(names.begin(), names.end());
    subTexmaps_.assign(names.size(), nullptr);
}

int MtlBase::AddSlot(const char* name) {
    slotNames_.emplace_back(name);
    subTexmaps_.push_back(nullptr);
    return int(slotNames_.size()) - 1;
}

Mtl::Mtl(Class_ID cid, const char* name) : MtlBase(MATERIAL_CLASS_ID, cid, name) {}

// These defaults ignore the sub-material number and the face side. They also serve as the answer
// of a multi-material that has no sub-material for a number.
Color Mtl::GetAmbient(int, BOOL) const {
    return {0.588f, 0.588f, 0.588f};
}
Color Mtl::GetDiffuse(int, BOOL) const {
    return {0.588f, 0.588f, 0.588f};
}
Color Mtl::GetSpecular(int, BOOL) const {
    return {0.9f, 0.9f, 0.9f};
}
float Mtl::GetShininess(int, BOOL) const {
    return 0.1f;
}
float Mtl::GetShinStr(int, BOOL) const {
    return 0.0f;
}
float Mtl::GetXParency(int, BOOL) const {
    return 0.0f;
}
float Mtl::GetSelfIllum(int, BOOL) const {
    return 0.0f;
}
BOOL Mtl::GetSelfIllumColorOn(int, BOOL) const {
    return FALSE;
}
Color Mtl::GetSelfIllumColor(int, BOOL) const {
    return {0.0f, 0.0f, 0.0f};
}

StdMat::StdMat(const char* name, ULONG classA) : Mtl(Class_ID(classA, 0), name) {
    SetSlots(std::vector<const char*>(std::begin(kStdSlotNames), std::end(kStdSlotNames)));
}

Color StdMat::GetAmbient(int, BOOL) const {
    return ambient_;
}
Color StdMat::GetDiffuse(int, BOOL) const {
    return diffuse_;
}
Color StdMat::GetSpecular(int, BOOL) const {
    return specular_;
}
float StdMat::GetShininess(int, BOOL) const {
    return shininess_;
}
float StdMat::GetShinStr(int, BOOL) const {
    return shinStr_;
}
float StdMat::GetXParency(int, BOOL) const {
    return xparency_;
}
float StdMat::GetSelfIllum(int, BOOL) const {
    return selfIllum_;
}
BOOL StdMat::GetSelfIllumColorOn(int, BOOL) const {
    return selfIllumColorOn_;
}
Color StdMat::GetSelfIllumColor(int, BOOL) const {
    return selfIllumColor_;
}

float StdMat::GetTexmapAmt(int id) const {
    // An unknown slot reads as amount 0, and writing to one is ignored.
    return id >= 0 && id < STD_NUM_MAPS ? amounts_[id] : 0.0f;
}

void StdMat::SetTexmapAmt(int id, float amount) {
    if (id >= 0 && id < STD_NUM_MAPS)
        amounts_[id] = amount;
}

MultiMtl::MultiMtl(const char* name) : Mtl(Class_ID(MULTI_CLASS_ID, 0), name) {}

Mtl* MultiMtl::GetSubMtl(int i) const {
    if (i < 0 || i >= NumSubMtls())
        return nullptr;
    return subs_[std::size_t(i)];
}

MSTR MultiMtl::GetSubMtlSlotName(int i) const {
    if (i < 0 || i >= NumSubMtls())
        return MSTR();
    return slotNames_[std::size_t(i)];
}

void MultiMtl::SetSubMtl(int i, Mtl* m) {
    if (i < 0)
        return;
    // Setting past the end grows the list: with two entries, setting index 4 makes five and leaves
    // 2 and 3 null.
    if (i >= NumSubMtls())
        SetNumSubMtls(i + 1);
    subs_[std::size_t(i)] = m;
}

void MultiMtl::SetNumSubMtls(int n) {
    // Names are resized along with the materials, so one range check covers both lists. Shrinking
    // forgets the pointers at the end without deleting what they point to.
    n = std::max(n, 0);
    subs_.resize(std::size_t(n), nullptr);
    slotNames_.resize(std::size_t(n));
}

void MultiMtl::SetSubMtlSlotName(int i, const char* name) {
    if (i >= 0 && i < NumSubMtls())
        slotNames_[std::size_t(i)] = name;
}

// The references of this material are its sub-materials, not map slots.
ReferenceTarget* MultiMtl::GetReference(int i) {
    return GetSubMtl(i);
}

const Mtl* MultiMtl::Sub(int mtlNum) const {
    // An empty list must be caught before the modulo below, which would divide by zero. Numbers
    // past the end wrap around, so 4 with three entries picks entry 1, and negative numbers pick
    // entry 0. The chosen entry may itself be null.
    if (subs_.empty())
        return nullptr;
    return subs_[std::size_t(mtlNum < 0 ? 0 : mtlNum) % subs_.size()];
}

// The sub-material is asked with number 0, so a multi-material nested inside another answers with
// its first entry. The fallback names Mtl:: explicitly, because a virtual call would come back to
// this method and never end.
#define MULTI_FORWARD(Type, Method)                                                                \
    Type MultiMtl::Method(int mtlNum, BOOL backFace) const {                                       \
        const Mtl* m = Sub(mtlNum);                                                                \
        return m ? m->Method(0, backFace) : Mtl::Method(0, backFace);                              \
    }
// A getter missing from this list would silently return the base constants whatever the
// sub-materials hold.
MULTI_FORWARD(Color, GetAmbient)
MULTI_FORWARD(Color, GetDiffuse)
MULTI_FORWARD(Color, GetSpecular)
MULTI_FORWARD(float, GetShininess)
MULTI_FORWARD(float, GetShinStr)
MULTI_FORWARD(float, GetXParency)
MULTI_FORWARD(float, GetSelfIllum)
MULTI_FORWARD(BOOL, GetSelfIllumColorOn)
MULTI_FORWARD(Color, GetSelfIllumColor)
#undef MULTI_FORWARD

ShaderMtl::ShaderMtl(const char* name) : Mtl(Class_ID(SHADER_MTL_CLASS_ID, 0), name) {}

const char* ShaderMtl::GetBitmapName(int i) const {
    if (i < 0 || i >= NumBitmapParams())
        return nullptr;
    const MSTR& f = bitmaps_[std::size_t(i)].file;
    // Null stands both for an index out of range and for a parameter without a file.
    return f.isNull() ? nullptr : f.data();
}

const char* ShaderMtl::GetBitmapParamName(int i) const {
    if (i < 0 || i >= NumBitmapParams())
        return nullptr;
    return bitmaps_[std::size_t(i)].name.data();
}

void ShaderMtl::SetBitmapParam(int i, const char* paramName, const char* file) {
    if (i < 0)
        return;
    // Entries skipped while growing are left default-constructed.
    if (i >= NumBitmapParams())
        bitmaps_.resize(std::size_t(i) + 1);
    bitmaps_[std::size_t(i)] = {MSTR(paramName), MSTR(file)};
}

void* ShaderMtl::GetInterface(Interface_ID id) {
    // The cast has to happen before the conversion to void*, since a base class part may lie at
    // another address than the object. Callers must cast the result back to IShaderMtlManager*.
    if (id == SHADER_MTL_MANAGER_INTERFACE)
        return static_cast<IShaderMtlManager*>(this);
    return Mtl::GetInterface(id);
}

Texmap::Texmap(Class_ID cid, const char* name) : MtlBase(TEXMAP_CLASS_ID, cid, name) {}

void Texmap::GetUVTransform(Matrix3& uvtrans) const {
    const UVPlacement& p = placement_;
    // Points are multiplied from the left, so tiling applies first, then rotation, then the
    // offset, which is therefore not scaled. With tiling 2, no rotation and offset 0.5, u = 0.25
    // becomes 1.0.
    uvtrans = ScaleMatrix(Point3(p.uTiling, p.vTiling, 1.0f)) * RotateZMatrix(p.wAngle) *
              TransMatrix(Point3(p.uOffset, p.vOffset, 0.0f));
}

void Texmap::RenderBitmap(TimeValue, Bitmap* bm, float, BOOL) {
    if (!bm)
        return;
    int w = bm->Width(), h = bm->Height();
    std::vector<BMM_Color_64> row(std::size_t(std::max(w, 0)));
    for (int y = 0; y < h; ++y) {
        // Row 0 is the top of the image while v grows upwards, hence the flip. Sampling at pixel
        // centres gives v = 0.875 for the first of four rows and u = 0.125 for the first of four
        // columns.
        float v = 1.0f - (float(y) + 0.5f) / float(h);
        for (int x = 0; x < w; ++x) {
            float u = (float(x) + 0.5f) / float(w);
            AColor c = EvalColorUV(u, v);
            row[std::size_t(x)] = {ToWord(c.r), ToWord(c.g), ToWord(c.b), ToWord(c.a)};
        }
        bm->PutPixels(0, y, w, row.data());
    }
}

BitmapTex::BitmapTex(const char* name) : Texmap(Class_ID(BMTEX_CLASS_ID, 0), name) {}

BitmapTex::~BitmapTex() {
    FreeBitmap();
}

void BitmapTex::FreeBitmap() {
    // The texture owns its loaded bitmap and gives it up through DeleteThis. Clearing loadTried_
    // lets the next GetBitmap load again.
    if (bitmap_)
        bitmap_->DeleteThis();
    bitmap_ = nullptr;
    loadTried_ = false;
}

void BitmapTex::SetMapName(const char* file) {
    // Setting the same name keeps the loaded bitmap, and also keeps a failed attempt from being
    // repeated.
    if (mapName_ == file)
        return;
    FreeBitmap();
    mapName_ = file;
}

Bitmap* BitmapTex::GetBitmap(TimeValue) {
    if (!loadTried_) {
        // Marked before the result is known, so a missing file is tried once rather than on every
        // call. The reason stays in loadError_, and the returned bitmap remains the texture's own.
        loadTried_ = true;
        loadError_.clear();
        if (mapName_.isNull()) {
            loadError_ = "no file name";
        } else {
            BitmapInfo info;
            info.SetName(mapName_.data());
            bitmap_ = TheManager->Load(&info, &loadError_);
        }
    }
    return bitmap_;
}

int BitmapTex::LoadMapFiles(TimeValue t) {
    return GetBitmap(t) ? 1 : 0;
}

AColor BitmapTex::EvalColorUV(float u, float v) const {
    // This method is const and does not load, so an image not loaded yet gives opaque black.
    if (!bitmap_)
        return {0, 0, 0, 1};
    int w = bitmap_->Width(), h = bitmap_->Height();
    int x = std::clamp(int(Wrap01(u) * float(w)), 0, w - 1);
    // The clamp is needed at the seam: v = 0 gives 1.0 * h, one row past the end, and becomes the
    // bottom row. With four rows, v = 0.9 gives 0.4 and so the top row.
    int y = std::clamp(int((1.0f - Wrap01(v)) * float(h)), 0, h - 1);
    const BMM_Color_64& p = bitmap_->Pixel(x, y);
    return {p.r / 65535.0f, p.g / 65535.0f, p.b / 65535.0f, p.a / 65535.0f};
}

void BitmapTex::RenderBitmap(TimeValue t, Bitmap* bm, float, BOOL filter) {
    if (!bm)
        return;
    Bitmap* src = GetBitmap(t);
    int w = bm->Width(), h = bm->Height();
    std::vector<BMM_Color_64> row(std::size_t(std::max(w, 0)));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Without a source the result starts as opaque black. The alpha choice below still
            // applies, so ALPHA_RGB then turns alpha to 0.
            BMM_Color_64 p{0, 0, 0, 65535};
            if (src) {
                int sw = src->Width(), sh = src->Height();
                if (filter && (sw != w || sh != h)) {
                    // Bilinear between the four source pixels around the sample point.
                    float fx = (float(x) + 0.5f) * float(sw) / float(w) - 0.5f;
                    // Maps the centre of the target pixel to source pixel indices; the final 0.5
                    // makes whole numbers fall on source centres. Halving four pixels to two puts
                    // target 0 at 0.5, midway between source 0 and 1.
                    float fy = (float(y) + 0.5f) * float(sh) / float(h) - 0.5f;
                    // Enlarging two pixels to four puts target 0 at -0.25. The index is clamped to
                    // 0 and the weight to 0, so the border pixel is used alone rather than read
                    // outside the image.
                    int x0 = std::clamp(int(std::floor(fx)), 0, sw - 1);
                    int y0 = std::clamp(int(std::floor(fy)), 0, sh - 1);
                    int x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
                    float ax = std::clamp(fx - float(x0), 0.0f, 1.0f);
                    float ay = std::clamp(fy - float(y0), 0.0f, 1.0f);
                    // The channel is passed as a pointer to member so one formula serves all four.
                    // The weights add up to 1, which keeps the result within 16 bits.
                    auto lerp = [&](WORD BMM_Color_64::*c) {
                        float top = src->Pixel(x0, y0).*c * (1 - ax) + src->Pixel(x1, y0).*c * ax;
                        float bot = src->Pixel(x0, y1).*c * (1 - ax) + src->Pixel(x1, y1).*c * ax;
                        return WORD(std::lround(top * (1 - ay) + bot * ay));
                    };
                    p = {lerp(&BMM_Color_64::r), lerp(&BMM_Color_64::g), lerp(&BMM_Color_64::b),
                         lerp(&BMM_Color_64::a)};
                } else {
                    // Picks one source pixel, and copies exactly when the sizes match. The product
                    // is formed in 64 bits so that large images do not overflow int.
                    int sx = std::min(int(std::int64_t(x) * sw / w), sw - 1);
                    int sy = std::min(int(std::int64_t(y) * sh / h), sh - 1);
                    p = src->Pixel(sx, sy);
                }
                // This comes before the alpha choice so that an image without alpha counts as
                // opaque when its own alpha is used.
                if (!src->HasAlpha())
                    p.a = 65535;
            }
            // Here alpha is the mean of the three colours: 30000, 15000 and 0 give 15000. Values
            // other than these two keep the alpha from above.
            if (alphaSource_ == ALPHA_RGB)
                p.a = WORD((unsigned(p.r) + p.g + p.b) / 3);
            else if (alphaSource_ == ALPHA_NONE)
                p.a = 65535;
            row[std::size_t(x)] = p;
        }
        bm->PutPixels(0, y, w, row.data());
    }
}

SolidColorTex::SolidColorTex(const char* name, AColor color)
    : Texmap(Class_ID(SOLIDCOLOR_CLASS_ID, 0), name), color_(color) {}

AColor SolidColorTex::EvalColorUV(float, float) const {
    return color_;
}

CheckerTex::CheckerTex(const char* name) : Texmap(Class_ID(CHECKER_CLASS_ID, 0), name) {
    // The slot index equals the cell number computed in EvalColorUV.
    SetSlots({"Color 1", "Color 2"});
}

AColor CheckerTex::EvalColorUV(float u, float v) const {
    Matrix3 m;
    GetUVTransform(m);
    Point3 p = Point3(u, v, 0.0f) * m;
    // There are two cells per unit in each direction, and the parity of their sum picks the
    // colour. A transformed point (0.25, 0.75) gives cells 0 and 1, so colour 1. Masking with 1
    // also yields 0 or 1 for negative sums, where % could give -1.
    int cell = (int(std::floor(p.x * 2.0f)) + int(std::floor(p.y * 2.0f))) & 1;
    if (Texmap* sub = GetSubTexmap(cell))
        return sub->EvalColorUV(u, v);
    return colors_[cell];
}

void MtlBaseLib::Add(MtlBase* m) {
    // Null and repeated entries are refused, so each item has a single index.
    if (m && FindMtl(m) < 0)
        items_.push_back(m);
}

void MtlBaseLib::Remove(MtlBase* m) {
    // Only the pointer is dropped, and the indices of later items move down by one.
    std::erase(items_, m);
}

int MtlBaseLib::FindMtl(const MtlBase* m) const {
    // Items are matched by address, not by name.
    auto it = std::find(items_.begin(), items_.end(), m);
    return it == items_.end() ? -1 : int(it - items_.begin());
}
