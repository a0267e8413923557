/*
 * Stores typed parameters by id and reads or writes their values, single or in tables. Every
 * access looks up the definition by id, then the entry by table index; a miss gives a default
 * value, null or FALSE and never creates anything, so AddParam must come first. Numbers, colours
 * and points share one four-component track per value, while text, references and matrices sit in
 * separate fields that ignore time. The accessors do not check that the field they use fits the
 * declared type.
 */
#include "host/sdk/param_block.h"

#include "host/sdk/inode.h"
#include "host/sdk/material.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {
struct TypeInfo {
    ParamType2 type;
    const char* name;
    // Count of numeric components in use; 0 for values held as text, a reference or a matrix.
    int dimension;
};
constexpr TypeInfo kTypes[] = {
    {TYPE_FLOAT, "float", 1},       {TYPE_INT, "int", 1},
    {TYPE_RGBA, "color", 3},        {TYPE_POINT3, "point3", 3},
    {TYPE_BOOL, "bool", 1},         {TYPE_ANGLE, "angle", 1},
    {TYPE_PCNT_FRAC, "percent", 1}, {TYPE_WORLD, "world", 1},
    {TYPE_STRING, "string", 0},     {TYPE_FILENAME, "filename", 0},
    {TYPE_HSV, "hsv", 3},           {TYPE_COLOR_CHANNEL, "color_channel", 1},
    {TYPE_TIMEVALUE, "time", 1},    {TYPE_RADIOBTN_INDEX, "radio_index", 1},
    {TYPE_MTL, "mtl", 0},           {TYPE_TEXMAP, "texmap", 0},
    {TYPE_BITMAP, "bitmap", 0},     {TYPE_INODE, "node", 0},
    {TYPE_REFTARG, "reftarg", 0},   {TYPE_INDEX, "index", 1},
    {TYPE_MATRIX3, "matrix3", 0},   {TYPE_POINT4, "point4", 4},
    {TYPE_FRGBA, "acolor", 4},
};

const TypeInfo* FindType(int type) {
    // Base types are compared, so a table type finds the row of its element type.
    for (const TypeInfo& t : kTypes)
        if (t.type == BaseParamType(type))
            return &t;
    return nullptr;
}

// GetLocalName returns a reference, so the fallback for an unknown id has to outlive the call; a
// temporary would dangle.
const MSTR kEmptyName;
} // namespace

int ParamTypeDimension(int type) {
    const TypeInfo* t = FindType(type);
    return t ? t->dimension : 0;
}

bool IsIntegerParamType(int type) {
    switch (BaseParamType(type)) {
    case TYPE_INT:
    case TYPE_BOOL:
    case TYPE_TIMEVALUE:
    case TYPE_RADIOBTN_INDEX:
    case TYPE_INDEX:
        return true;
    default:
        return false;
    }
}

bool IsStringParamType(int type) {
    ParamType2 b = BaseParamType(type);
    // Bitmap parameters count as strings because their value is kept as text.
    return b == TYPE_STRING || b == TYPE_FILENAME || b == TYPE_BITMAP;
}

bool IsReferenceParamType(int type) {
    ParamType2 b = BaseParamType(type);
    return b == TYPE_MTL || b == TYPE_TEXMAP || b == TYPE_INODE || b == TYPE_REFTARG;
}

const char* ParamTypeName(int type) {
    const TypeInfo* t = FindType(type);
    return t ? t->name : "unknown";
}

// The match is case-sensitive, and the result is a base type without any table marking. An unknown
// name gives -1.
int ParamTypeFromName(const char* name) {
    for (const TypeInfo& t : kTypes)
        if (std::strcmp(t.name, name) == 0)
            return t.type;
    return -1;
}

IParamBlock2::IParamBlock2(const char* name)
    : ReferenceTarget(PARAMETER_BLOCK2_CLASS_ID, Class_ID(0x82, 0)), name_(name) {}

ParamID IParamBlock2::IndextoID(int index) const {
    if (index < 0 || index >= NumParams())
        return -1;
    return params_[std::size_t(index)].id;
}

// Ids need not be consecutive or ordered, so this is a linear search; since AddParam refuses
// duplicates, at most one entry matches.
int IParamBlock2::IDtoIndex(ParamID id) const {
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].id == id)
            return int(i);
    return -1;
}

// The pointer leads into the block's own storage, so do not keep it across a call to AddParam.
const ParamDef* IParamBlock2::GetParamDef(ParamID id) const {
    int i = IDtoIndex(id);
    return i < 0 ? nullptr : &params_[std::size_t(i)];
}

ParamDef* IParamBlock2::GetParamDef(ParamID id) {
    int i = IDtoIndex(id);
    return i < 0 ? nullptr : &params_[std::size_t(i)];
}

const MSTR& IParamBlock2::GetLocalName(ParamID id, int) const {
    const ParamDef* d = GetParamDef(id);
    return d ? d->name : kEmptyName;
}

ParamType2 IParamBlock2::GetParameterType(ParamID id) const {
    const ParamDef* d = GetParamDef(id);
    return d ? d->type : ParamType2(-1);
}

int IParamBlock2::Count(ParamID id) const {
    const ParamDef* d = GetParamDef(id);
    return d ? int(d->values.size()) : 0;
}

bool IParamBlock2::AddParam(ParamID id, const char* name, ParamType2 type, int count) {
    if (GetParamDef(id))
        return false;
    ParamDef d;
    d.id = id;
    d.name = name;
    d.type = type;
    // A non-table parameter has exactly one value whatever count says. For a table, a negative
    // count is taken as 0: count 3 gives three entries, count -2 gives none.
    d.values.resize(std::size_t(IsTabType(type) ? std::max(count, 0) : 1));
    params_.push_back(std::move(d));
    return true;
}

void IParamBlock2::SetCount(ParamID id, int count) {
    ParamDef* d = GetParamDef(id);
    // Single-valued parameters keep their one entry. Shrinking a table discards the entries at its
    // end, and pointers from Value should not be held across a resize.
    if (d && IsTabType(d->type))
        d->values.resize(std::size_t(std::max(count, 0)));
}

const ParamValue* IParamBlock2::Value(ParamID id, int tabIndex) const {
    const ParamDef* d = GetParamDef(id);
    // A single-valued parameter therefore accepts only table index 0.
    if (!d || tabIndex < 0 || std::size_t(tabIndex) >= d->values.size())
        return nullptr;
    return &d->values[std::size_t(tabIndex)];
}

ParamValue* IParamBlock2::Value(ParamID id, int tabIndex) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is valid because this object is not const here.
    return const_cast<ParamValue*>(std::as_const(*this).Value(id, tabIndex));
}

Point4 IParamBlock2::Numeric(ParamID id, TimeValue t, int tabIndex) const {
    const ParamValue* v = Value(id, tabIndex);
    if (!v)
        return {};
    Point4 p = v->numeric.Value(t);
    // A track can yield fractions, so integer types are rounded, halves away from zero: 2.5
    // becomes 3. Only x matters, since integers are stored there. The type is known at this point
    // because Value found the entry.
    if (IsIntegerParamType(GetParameterType(id)))
        p.x = std::round(p.x);
    return p;
}

float IParamBlock2::GetFloat(ParamID id, TimeValue t, int tabIndex) const {
    return Numeric(id, t, tabIndex).x;
}

int IParamBlock2::GetInt(ParamID id, TimeValue t, int tabIndex) const {
    // Rounding here also covers float parameters, which Numeric leaves as they are: 7.6 reads as
    // 8, where a plain cast would give 7.
    return int(std::lround(Numeric(id, t, tabIndex).x));
}

Color IParamBlock2::GetColor(ParamID id, TimeValue t, int tabIndex) const {
    Point4 p = Numeric(id, t, tabIndex);
    // The fourth component is dropped; GetAColor and GetPoint4 keep it.
    return {p.x, p.y, p.z};
}

Point3 IParamBlock2::GetPoint3(ParamID id, TimeValue t, int tabIndex) const {
    Point4 p = Numeric(id, t, tabIndex);
    return {p.x, p.y, p.z};
}

Point4 IParamBlock2::GetPoint4(ParamID id, TimeValue t, int tabIndex) const {
    return Numeric(id, t, tabIndex);
}

AColor IParamBlock2::GetAColor(ParamID id, TimeValue t, int tabIndex) const {
    return AColor(Numeric(id, t, tabIndex));
}

const char* IParamBlock2::GetStr(ParamID id, TimeValue, int tabIndex) const {
    const ParamValue* v = Value(id, tabIndex);
    // Null means that the parameter or table entry does not exist. The pointer refers to the
    // stored text, so it must not be used after that text is set again.
    return v ? v->text.data() : nullptr;
}

ReferenceTarget* IParamBlock2::GetReferenceTarget(ParamID id, TimeValue, int tabIndex) const {
    const ParamValue* v = Value(id, tabIndex);
    return v ? v->ref : nullptr;
}

Mtl* IParamBlock2::GetMtl(ParamID id, TimeValue t, int tabIndex) const {
    ReferenceTarget* r = GetReferenceTarget(id, t, tabIndex);
    // static_cast checks nothing at run time, so the super class is tested first; a reference of
    // another kind reads as null. GetTexmap and GetINode follow the same pattern.
    return r && r->SuperClassID() == MATERIAL_CLASS_ID ? static_cast<Mtl*>(r) : nullptr;
}

Texmap* IParamBlock2::GetTexmap(ParamID id, TimeValue t, int tabIndex) const {
    ReferenceTarget* r = GetReferenceTarget(id, t, tabIndex);
    return r && r->SuperClassID() == TEXMAP_CLASS_ID ? static_cast<Texmap*>(r) : nullptr;
}

INode* IParamBlock2::GetINode(ParamID id, TimeValue t, int tabIndex) const {
    ReferenceTarget* r = GetReferenceTarget(id, t, tabIndex);
    return r && r->SuperClassID() == BASENODE_CLASS_ID ? static_cast<INode*>(r) : nullptr;
}

Matrix3 IParamBlock2::GetMatrix3(ParamID id, TimeValue, int tabIndex) const {
    const ParamValue* v = Value(id, tabIndex);
    return v ? v->matrix : Matrix3();
}

// Shared end of the numeric SetValue overloads, which pack their value into a Point4 with unused
// components at 0. A table index past the end fails rather than growing the table; call SetCount
// before.
BOOL IParamBlock2::SetNumeric(ParamID id, TimeValue t, const Point4& p, int tabIndex) {
    ParamValue* v = Value(id, tabIndex);
    if (!v)
        return FALSE;
    v->numeric.SetValue(t, p);
    return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, float v, int tabIndex) {
    return SetNumeric(id, t, Point4(v, 0, 0, 0), tabIndex);
}
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, int v, int tabIndex) {
    // Integers are kept as floats, so they are exact only up to a magnitude of 16777216; 16777217
    // would read back as 16777216.
    return SetNumeric(id, t, Point4(float(v), 0, 0, 0), tabIndex);
}
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex) {
    return SetNumeric(id, t, Point4(v, 0), tabIndex);
}
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex) {
    return SetNumeric(id, t, Point4(v.r, v.g, v.b, 0), tabIndex);
}
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const Point4& v, int tabIndex) {
    return SetNumeric(id, t, v, tabIndex);
}
BOOL IParamBlock2::SetValue(ParamID id, TimeValue t, const AColor& v, int tabIndex) {
    return SetNumeric(id, t, Point4(v.r, v.g, v.b, v.a), tabIndex);
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue, const char* text, int tabIndex) {
    ParamValue* v = Value(id, tabIndex);
    if (!v)
        return FALSE;
    v->text = text;
    return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue, ReferenceTarget* ref, int tabIndex) {
    ParamValue* v = Value(id, tabIndex);
    if (!v)
        return FALSE;
    // Only the pointer is stored, whatever its class; the typed getters do the class check when
    // reading.
    v->ref = ref;
    return TRUE;
}

BOOL IParamBlock2::SetValue(ParamID id, TimeValue, const Matrix3& m, int tabIndex) {
    ParamValue* v = Value(id, tabIndex);
    if (!v)
        return FALSE;
    v->matrix = m;
    return TRUE;
}

BOOL IParamBlock2::SetKey(ParamID id, TimeValue t, const Point4& p, int tabIndex) {
    ParamValue* v = Value(id, tabIndex);
    if (!v)
        return FALSE;
    // The key takes a full Point4 without conversion, so a scalar belongs in x, where GetFloat and
    // GetInt look.
    v->numeric.SetKey(t, p);
    return TRUE;
}

BOOL IParamBlock2::IsAnimated(ParamID id, int tabIndex) const {
    const ParamValue* v = Value(id, tabIndex);
    // Only the numeric track is consulted, so setting text, a reference or a matrix has no effect
    // on the answer.
    return v && v->numeric.IsAnimated();
}
