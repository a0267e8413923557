// Parameter blocks: typed, named, animatable parameters of a scene item.
#pragma once

#include "host/sdk/animatable.h"
#include "host/sdk/geometry.h"
#include "host/sdk/key_track.h"

#include <vector>

class Mtl;
class Texmap;
class INode;

using ParamID = short;

// Parameter types. The table form of a type is the type with TYPE_TAB set.
enum ParamType2 : int {
    TYPE_FLOAT = 0,
    TYPE_INT = 1,
    TYPE_RGBA = 2, // colour (r, g, b)
    TYPE_POINT3 = 3,
    TYPE_BOOL = 4,
    TYPE_ANGLE = 5, // radians
    TYPE_PCNT_FRAC = 6,
    TYPE_WORLD = 7, // a distance in scene units
    TYPE_STRING = 8,
    TYPE_FILENAME = 9,
    TYPE_HSV = 10,
    TYPE_COLOR_CHANNEL = 11,
    TYPE_TIMEVALUE = 12,
    TYPE_RADIOBTN_INDEX = 13,
    TYPE_MTL = 14,
    TYPE_TEXMAP = 15,
    TYPE_BITMAP = 16,
    TYPE_INODE = 17,
    TYPE_REFTARG = 18,
    TYPE_INDEX = 19,
    TYPE_MATRIX3 = 20,
    TYPE_POINT4 = 21,
    TYPE_FRGBA = 22, // colour with alpha
    TYPE_TAB = 0x800,
    TYPE_FLOAT_TAB = TYPE_FLOAT | TYPE_TAB,
    TYPE_INT_TAB = TYPE_INT | TYPE_TAB,
    TYPE_RGBA_TAB = TYPE_RGBA | TYPE_TAB,
    TYPE_POINT3_TAB = TYPE_POINT3 | TYPE_TAB,
    TYPE_BOOL_TAB = TYPE_BOOL | TYPE_TAB,
    TYPE_ANGLE_TAB = TYPE_ANGLE | TYPE_TAB,
    TYPE_PCNT_FRAC_TAB = TYPE_PCNT_FRAC | TYPE_TAB,
    TYPE_WORLD_TAB = TYPE_WORLD | TYPE_TAB,
    TYPE_STRING_TAB = TYPE_STRING | TYPE_TAB,
    TYPE_FILENAME_TAB = TYPE_FILENAME | TYPE_TAB,
    TYPE_HSV_TAB = TYPE_HSV | TYPE_TAB,
    TYPE_COLOR_CHANNEL_TAB = TYPE_COLOR_CHANNEL | TYPE_TAB,
    TYPE_TIMEVALUE_TAB = TYPE_TIMEVALUE | TYPE_TAB,
    TYPE_RADIOBTN_INDEX_TAB = TYPE_RADIOBTN_INDEX | TYPE_TAB,
    TYPE_MTL_TAB = TYPE_MTL | TYPE_TAB,
    TYPE_TEXMAP_TAB = TYPE_TEXMAP | TYPE_TAB,
    TYPE_INODE_TAB = TYPE_INODE | TYPE_TAB,
    TYPE_INDEX_TAB = TYPE_INDEX | TYPE_TAB,
    TYPE_POINT4_TAB = TYPE_POINT4 | TYPE_TAB,
    TYPE_FRGBA_TAB = TYPE_FRGBA | TYPE_TAB,
};

inline constexpr ParamType2 TYPE_COLOR = TYPE_RGBA;
inline constexpr ParamType2 TYPE_ACOLOR = TYPE_FRGBA;

inline bool IsTabType(int type) {
    return (type & TYPE_TAB) != 0;
}
inline ParamType2 BaseParamType(int type) {
    return ParamType2(type & ~TYPE_TAB);
}
// Number of floats that a value of the type carries (0 for strings, references, matrices).
int ParamTypeDimension(int type);
// Integer-like types are read back rounded.
bool IsIntegerParamType(int type);
bool IsStringParamType(int type);
bool IsReferenceParamType(int type);
const char* ParamTypeName(int type);
// The type of a name given by ParamTypeName, or -1.
int ParamTypeFromName(const char* name);

// One value of a parameter (one element of a table).
struct ParamValue {
    KeyTrack<Point4> numeric; // floats, integers, colours, points
    MSTR text;                // strings and file names
    ReferenceTarget* ref = nullptr;
    Matrix3 matrix;
};

struct ParamDef {
    ParamID id = 0;
    MSTR name;
    ParamType2 type = TYPE_FLOAT;
    std::vector<ParamValue> values; // one for a plain parameter, Count() for a table
};

class IParamBlock2 : public ReferenceTarget {
public:
    explicit IParamBlock2(const char* name = "Parameters");
    const MSTR& GetName() const { return name_; }

    int NumParams() const { return int(params_.size()); }
    ParamID IndextoID(int index) const;
    int IDtoIndex(ParamID id) const;
    const MSTR& GetLocalName(ParamID id, int tabIndex = 0) const;
    ParamType2 GetParameterType(ParamID id) const;
    // Number of elements: the table size for table types, 1 otherwise.
    int Count(ParamID id) const;

    // Adds a parameter (a table of `count` elements for table types); returns false when
    // the identifier is taken.
    bool AddParam(ParamID id, const char* name, ParamType2 type, int count = 1);
    void SetCount(ParamID id, int count);

    float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    Color GetColor(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    Point4 GetPoint4(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    AColor GetAColor(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    const char* GetStr(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    Mtl* GetMtl(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    Texmap* GetTexmap(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    ReferenceTarget* GetReferenceTarget(ParamID id, TimeValue t = 0, int tabIndex = 0) const;
    Matrix3 GetMatrix3(ParamID id, TimeValue t = 0, int tabIndex = 0) const;

    // Set a value; with keys on the parameter this sets (or adds) the key at t.
    BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const Point4& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const AColor& v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const char* v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex = 0);
    BOOL SetValue(ParamID id, TimeValue t, const Matrix3& v, int tabIndex = 0);
    // Adds a key at t (the parameter becomes animated).
    BOOL SetKey(ParamID id, TimeValue t, const Point4& v, int tabIndex = 0);
    BOOL IsAnimated(ParamID id, int tabIndex = 0) const;

    // Direct access for the scene document.
    const ParamDef* GetParamDef(ParamID id) const;
    ParamDef* GetParamDef(ParamID id);
    const ParamDef& GetParamDefByIndex(int index) const { return params_[std::size_t(index)]; }

private:
    const ParamValue* Value(ParamID id, int tabIndex) const;
    ParamValue* Value(ParamID id, int tabIndex);
    Point4 Numeric(ParamID id, TimeValue t, int tabIndex) const;
    BOOL SetNumeric(ParamID id, TimeValue t, const Point4& v, int tabIndex);

    MSTR name_;
    std::vector<ParamDef> params_;
};
