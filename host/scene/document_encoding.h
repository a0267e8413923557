// Encodings of the scene document: base64, packed number arrays, short float texts and
// class identifiers, and the error that names the place in the document.
#pragma once

#include "host/sdk/geometry.h"
#include "host/sdk/max_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A problem at a place in the document (a JSON pointer such as /nodes/0/object/faces).
class DocumentError : public std::runtime_error {
public:
    DocumentError(std::string where, const std::string& what)
        : std::runtime_error(where + ": " + what), where_(std::move(where)) {}
    const std::string& where() const { return where_; }

private:
    std::string where_;
};

std::string Base64Encode(const void* data, std::size_t size);
// False when the text is not valid base64.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);

// A float as the shortest decimal that reads back as the same float.
nlohmann::json FloatJson(float value);
nlohmann::json PointJson(const Point3& p);
nlohmann::json QuatJson(const Quat& q);
nlohmann::json ClassIdJson(Class_ID cid);

// Arrays above this many elements are written as "base64:" strings of little-endian
// 32-bit values; smaller ones as JSON arrays.
constexpr std::size_t kPackThreshold = 64;
nlohmann::json PackFloats(const std::vector<float>& values);
nlohmann::json PackInts(const std::vector<std::int32_t>& values);

// Reading with the place named in every error.
class DocumentReader {
public:
    static const nlohmann::json& Field(const nlohmann::json& object, const char* name,
                                       const std::string& where);
    static const nlohmann::json* Optional(const nlohmann::json& object, const char* name,
                                          const std::string& where);
    static std::string Path(const std::string& where, const char* name) {
        return where + "/" + name;
    }
    static std::string Path(const std::string& where, std::size_t index) {
        return where + "/" + std::to_string(index);
    }
    static void RequireObject(const nlohmann::json& j, const std::string& where);
    static void RequireArray(const nlohmann::json& j, const std::string& where);
    static double Number(const nlohmann::json& j, const std::string& where);
    static float Float(const nlohmann::json& j, const std::string& where);
    static int Int(const nlohmann::json& j, const std::string& where);
    static bool Bool(const nlohmann::json& j, const std::string& where);
    static std::string String(const nlohmann::json& j, const std::string& where);
    static Point3 Point(const nlohmann::json& j, const std::string& where);
    static Point4 Point4Of(const nlohmann::json& j, const std::string& where, int dims);
    static Quat Rotation(const nlohmann::json& j, const std::string& where);
    static Matrix3 Matrix(const nlohmann::json& j, const std::string& where);
    static Class_ID ClassId(const nlohmann::json& j, const std::string& where);
    static ULONG Word(const nlohmann::json& j, const std::string& where);
    // A packed array (JSON array or "base64:" string); `multiple` checks the count.
    static std::vector<float> Floats(const nlohmann::json& j, const std::string& where,
                                     std::size_t multiple = 1);
    static std::vector<std::int32_t> Ints(const nlohmann::json& j, const std::string& where,
                                          std::size_t multiple = 1);
};

nlohmann::json MatrixJson(const Matrix3& m);
