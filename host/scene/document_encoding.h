// Encodings of the scene document: base64, packed number arrays, short float texts and
// class identifiers, and the error that names the place in the document.
#pragma once

#include "host/sdk/geometry.h"
#include "host/sdk/max_types.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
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
// Size of the decoded data, or (size_t)-1 when the length cannot be base64.
std::size_t Base64DecodedSize(std::string_view text);
// Decodes into `dst` (Base64DecodedSize bytes); false on a character outside base64.
bool Base64DecodeInto(std::string_view text, std::uint8_t* dst);
// Appends the base64 text of the bytes.
void Base64Append(const void* data, std::size_t size, std::string& out);

// A float as the shortest decimal that reads back as the same float.
nlohmann::json FloatJson(float value);
nlohmann::json PointJson(const Point3& p);
nlohmann::json QuatJson(const Quat& q);
// The rotation a stored quaternion stands for: a unit one as written (normalising it again
// would move its last bits, so every load and save would drift), any other normalised.
Quat StoredRotation(const Quat& q);
nlohmann::json ClassIdJson(Class_ID cid);

// Big packed arrays bypass the JSON library: while a BlobScope is active, packed arrays are
// held as binary blobs and stand in the JSON tree as short placeholder strings (with a
// random tag no document text can guess). Loading lifts every "base64:" string out of the
// text before parsing; saving writes the blobs' base64 straight into the output.
class BlobScope {
public:
    BlobScope();
    ~BlobScope();
    BlobScope(const BlobScope&) = delete;
    BlobScope& operator=(const BlobScope&) = delete;
    // Replaces every "base64:..." string of a JSON text by a placeholder; the encoded text
    // stays in `text`, which must outlive the scope.
    std::string LiftBlobs(std::string_view text);
    // Writes JSON text with the placeholders replaced by their base64 strings.
    template <typename Sink> void AppendString(const std::string& value, Sink& out) const;
    static BlobScope* Active();
    std::string Placeholder(std::size_t index) const;
    bool IsPlaceholder(std::string_view s, std::size_t& index) const;
    // Loading: the document's own text of a string that was lifted but is read as text
    // (a name that merely starts with "base64:"); any other string as it is.
    std::string TextOf(const std::string& value) const;
    std::vector<std::string_view> encoded; // loading: base64 text in the document
    // Saving: the arrays, 32-bit values each (owned, or viewed in the scene being saved).
    struct View {
        const void* data;
        std::size_t bytes;
    };
    std::vector<std::variant<std::vector<float>, std::vector<std::int32_t>, View>> binary;
    // Base64 characters of all the arrays (to size the output once).
    std::size_t EncodedSize() const;

private:
    std::string prefix_;
    BlobScope* previous_;
};

// Arrays above this many elements are written as "base64:" strings of little-endian
// 32-bit values; smaller ones as JSON arrays.
constexpr std::size_t kPackThreshold = 64;
nlohmann::json PackFloats(std::vector<float> values);
nlohmann::json PackInts(std::vector<std::int32_t> values);
// Packs `count` 32-bit values that stay in place until the document is written.
nlohmann::json PackView(const void* data, std::size_t count, bool floats);

// A string as JSON text. One that starts with "base64:" but is not a packed array is written
// with its first letter escaped, so that loading never takes it for one.
std::string JsonStringText(const std::string& value);

// Appends base64 text to a sink (std::string or anything with append(const char*, size)).
template <typename Sink> void Base64AppendTo(const void* data, std::size_t size, Sink& out) {
    // Small pieces, so that a file sink never holds a whole array's text.
    constexpr std::size_t kPiece = 3 * 65536;
    std::string piece;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t at = 0; at < size; at += kPiece) {
        piece.clear();
        Base64Append(p + at, std::min(kPiece, size - at), piece);
        out.append(piece.data(), piece.size());
    }
}

template <typename Sink> void BlobScope::AppendString(const std::string& value, Sink& out) const {
    std::size_t index = 0;
    if (IsPlaceholder(value, index) && index < binary.size()) {
        out.append("\"base64:", 8);
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, View>)
                    Base64AppendTo(v.data, v.bytes, out);
                else
                    Base64AppendTo(v.data(), v.size() * 4, out);
            },
            binary[index]);
        out.append("\"", 1);
        return;
    }
    std::string text = JsonStringText(value);
    out.append(text.data(), text.size());
}

// While one exists, every key asked for through DocumentReader is noted, so that the keys the
// schema does not know can be found once the document is read: in every object some key was
// asked of, the keys never asked for. (Objects read as a whole, never asked for a key, are
// left alone.)
class AskedKeys {
public:
    AskedKeys();
    ~AskedKeys();
    AskedKeys(const AskedKeys&) = delete;
    AskedKeys& operator=(const AskedKeys&) = delete;
    static void Note(const nlohmann::json& object, const char* name);
    // The JSON pointer of each unknown key with its value, in document order.
    std::vector<std::pair<std::string, const nlohmann::json*>>
    Unknown(const nlohmann::json& document) const;

private:
    void Walk(const nlohmann::json& j, const std::string& where,
              std::vector<std::pair<std::string, const nlohmann::json*>>& out) const;
    std::unordered_map<const nlohmann::json*, std::unordered_set<std::string>> asked_;
    AskedKeys* previous_;
};

// Where a place of a document is in the document the same scene is written as: the object of
// the nearest enclosing object with a "name" is found by that name (and by the kind of list it
// is in, the nodes and their children counting as one), then the rest of the path is followed.
// Hand-written documents may list nodes flat that the writer nests. Empty when not found.
std::string PlaceInWrittenDocument(const nlohmann::json& original, const std::string& pointer,
                                   const nlohmann::json& written);

// Puts keys the schema does not know back where the document had them (JSON pointer and the
// value's JSON text), when that place still exists and holds no such key.
void RestoreUnknownKeys(const std::vector<std::pair<std::string, std::string>>& keys,
                        nlohmann::json& document);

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
    // A scene time in ticks, within +-kSceneTimeLimit.
    static TimeValue Time(const nlohmann::json& j, const std::string& where);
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
