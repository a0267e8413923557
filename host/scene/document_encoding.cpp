/*
 * Converts between scene values and JSON, with large numeric arrays packed as base64 text. On
 * writing, the Pack functions keep short arrays readable and turn long ones into a string, or into
 * a placeholder whose data waits in the active BlobScope. On reading, LiftBlobs swaps packed
 * strings for placeholders before parsing, and DocumentReader checks types and ranges, throws
 * DocumentError with the place of the problem, and resolves placeholders through the same scope.
 * AskedKeys records which keys the reader looked up, so that unknown ones can be found and put
 * back into a later document. BlobScope and AskedKeys are active per thread and nest.
 */
#include "host/scene/document_encoding.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using nlohmann::json;

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::string_view kPackedPrefix = "base64:";

const char* TypeName(const json& j) {
    return j.type_name();
}

// Up to kPackThreshold values stay a plain JSON array. Longer ones are moved into the active
// BlobScope, leaving a placeholder in the JSON, or encoded on the spot when no scope is active.
template <typename T> json PackWords(std::vector<T>&& values, bool asFloat) {
    if (values.size() <= kPackThreshold) {
        json a = json::array();
        for (T v : values) {
            if (asFloat)
                a.push_back(FloatJson(float(v)));
            else
                a.push_back(v);
        }
        return a;
    }
    static_assert(sizeof(T) == 4);
    // Little-endian host: the bytes are the file's bytes.
    if (BlobScope* blobs = BlobScope::Active()) {
        blobs->binary.emplace_back(std::move(values));
        return blobs->Placeholder(blobs->binary.size() - 1);
    }
    std::string text(kPackedPrefix);
    Base64Append(values.data(), values.size() * 4, text);
    return text;
}

// Reads what PackWords produces: an array of numbers or a packed string. A nonzero multiple above
// 1 demands whole groups, so 3 refuses 10 values; an empty array passes.
template <typename T>
std::vector<T> ReadWords(const json& j, const std::string& where, std::size_t multiple,
                         bool asFloat) {
    std::vector<T> out;
    if (j.is_string()) {
        std::string_view text = j.get_ref<const std::string&>();
        if (text.substr(0, kPackedPrefix.size()) != kPackedPrefix)
            throw DocumentError(where, "expected an array or a \"base64:\" string");
        std::string_view encoded = text.substr(kPackedPrefix.size());
        // A placeholder stands for text that LiftBlobs set aside, so that text is decoded in its
        // place. Any other string is decoded from its own characters after the prefix.
        std::size_t index = 0;
        if (BlobScope* blobs = BlobScope::Active();
            blobs && blobs->IsPlaceholder(text, index) && index < blobs->encoded.size())
            encoded = blobs->encoded[index];
        std::size_t bytes = Base64DecodedSize(encoded);
        if (bytes == std::size_t(-1))
            throw DocumentError(where, "invalid base64 data");
        // Padding allows any byte count, for example 8 characters ending in "=" give 5 bytes,
        // which cannot be split into words.
        if (bytes % 4 != 0)
            throw DocumentError(where, "packed data is not a whole number of 32-bit values");
        // Decoded straight into the array (the host is little-endian like the file).
        out.resize(bytes / 4);
        if (!Base64DecodeInto(encoded, reinterpret_cast<std::uint8_t*>(out.data())))
            throw DocumentError(where, "invalid base64 data");
        // Raw bit patterns can spell NaN or infinity, which a JSON number cannot, so packed floats
        // need this extra check.
        if constexpr (std::is_same_v<T, float>) {
            for (std::size_t i = 0; i < out.size(); ++i)
                if (!std::isfinite(out[i]))
                    throw DocumentError(where, "value " + std::to_string(i) + " is not finite");
        }
    } else if (j.is_array()) {
        out.reserve(j.size());
        for (std::size_t i = 0; i < j.size(); ++i) {
            const json& e = j[i];
            std::string at = DocumentReader::Path(where, i);
            if (asFloat) {
                out.push_back(T(DocumentReader::Float(e, at)));
            } else {
                // Bit sets (smoothing groups) may use all 32 bits: take them as unsigned.
                if (!e.is_number_integer())
                    throw DocumentError(at,
                                        std::string("expected an integer, found ") + TypeName(e));
                std::int64_t v = e.get<std::int64_t>();
                if (v < INT32_MIN || v > std::int64_t(UINT32_MAX))
                    throw DocumentError(at, "the integer is out of range");
                // The cast keeps the low 32 bits, so 4294967295 and -1 both end up as the same
                // word with all bits set.
                out.push_back(T(std::int32_t(std::uint32_t(v))));
            }
        }
    } else {
        throw DocumentError(where, "expected an array or a \"base64:\" string");
    }
    // Checked after both branches, so packed and plain arrays obey the same rule.
    if (multiple > 1 && out.size() % multiple != 0)
        throw DocumentError(where, "expected a multiple of " + std::to_string(multiple) +
                                       " values, found " + std::to_string(out.size()));
    return out;
}

} // namespace

namespace {
// Encodes whole groups of three bytes and, at the end, the padded rest.
void Base64EncodeInto(const std::uint8_t* p, std::size_t size, char* dst) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indices. "Man" is 77, 97, 110, giving 19,
        // 22, 5, 46 and the text "TWFu". The top index needs no mask because nothing lies above
        // bit 23.
        std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
        *dst++ = kAlphabet[v >> 18];
        *dst++ = kAlphabet[(v >> 12) & 63];
        *dst++ = kAlphabet[(v >> 6) & 63];
        *dst++ = kAlphabet[v & 63];
    }
    // One byte left over gives two characters and "==", two bytes give three characters and "=".
    // The unused low bits are zero.
    if (i < size) {
        std::uint32_t v = std::uint32_t(p[i]) << 16;
        if (i + 1 < size)
            v |= std::uint32_t(p[i + 1]) << 8;
        *dst++ = kAlphabet[v >> 18];
        *dst++ = kAlphabet[(v >> 12) & 63];
        *dst++ = i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        *dst++ = '=';
    }
}
} // namespace

void Base64Append(const void* data, std::size_t size, std::string& out) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t o = out.size();
    // Room for the whole text is made once, four characters for each group begun: 4 bytes need (4
    // + 2) / 3 * 4 = 8. dst is taken afterwards because the resize may move the buffer.
    out.resize(o + (size + 2) / 3 * 4);
    char* dst = out.data() + o;
    // Big arrays (the meshes of a scene) are encoded by several threads, each on whole
    // three-byte groups, so the text is the same as one thread's.
    constexpr std::size_t kChunk = 3 << 20;
    unsigned threads = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 8u);
    if (size < 2 * kChunk || threads < 2) {
        Base64EncodeInto(p, size, dst);
        return;
    }
    std::size_t per = (size / threads + 2) / 3 * 3;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        std::size_t begin = std::size_t(t) * per;
        if (begin >= size)
            break;
        std::size_t count = std::min(per, size - begin);
        workers.emplace_back(Base64EncodeInto, p + begin, count, dst + begin / 3 * 4);
    }
    // The workers write through raw pointers into out, so the function must not return before they
    // are done.
    for (std::thread& w : workers)
        w.join();
}

std::string Base64Encode(const void* data, std::size_t size) {
    std::string out;
    Base64Append(data, size, out);
    return out;
}

// Works from the length and the trailing "=" alone and does not look at the other characters.
// "TWE=" gives 4 / 4 * 3 - 1 = 2. The value size_t(-1) marks a length that is not a multiple of
// four.
std::size_t Base64DecodedSize(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::size_t(-1);
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    return text.size() / 4 * 3 - pad;
}

// The caller must provide Base64DecodedSize(text) bytes at dst. When a bad character turns up
// midway, the groups before it have already been written, so the buffer is of no use after a false
// result.
bool Base64DecodeInto(std::string_view text, std::uint8_t* dst) {
    static const auto table = [] {
        std::array<std::int8_t, 256> t{};
        // Characters outside the alphabet map to -1. That includes "=", so padding anywhere but at
        // the end is refused.
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
        return t;
    }();
    if (text.size() % 4 != 0)
        return false;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    // A padded last group is left out of the main loop, which writes three bytes every time.
    std::size_t full = text.size() / 4 - (pad ? 1 : 0);
    for (std::size_t q = 0; q < full; ++q, src += 4) {
        int a = table[src[0]], b = table[src[1]], c = table[src[2]], d = table[src[3]];
        // One test covers four lookups: valid values are 0 to 63, and a single -1 sets the sign
        // bit of the combined value.
        if ((a | b | c | d) < 0)
            return false;
        std::uint32_t w = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 |
                          std::uint32_t(d);
        *dst++ = std::uint8_t(w >> 16);
        *dst++ = std::uint8_t(w >> 8);
        *dst++ = std::uint8_t(w);
    }
    if (pad) {
        int a = table[src[0]], b = table[src[1]];
        // With two pads the third character is "=" and must not be looked up, as it would count as
        // invalid. "TQ==" gives 19 and 16, so w is 0x4D0000 and the single byte is 0x4D.
        int c = pad == 1 ? table[src[2]] : 0;
        if ((a | b | c) < 0)
            return false;
        std::uint32_t w = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6;
        *dst++ = std::uint8_t(w >> 16);
        if (pad == 1)
            *dst++ = std::uint8_t(w >> 8);
    }
    return true;
}

// Leaves out empty on failure, so no partly decoded data reaches the caller.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
    std::size_t size = Base64DecodedSize(text);
    out.clear();
    if (size == std::size_t(-1))
        return false;
    out.resize(size);
    if (!Base64DecodeInto(text, out.data())) {
        out.clear();
        return false;
    }
    return true;
}

namespace {
// The innermost scope of this thread. Work handed to another thread does not see it.
thread_local BlobScope* activeBlobs = nullptr;
}

// Makes this scope the active one and remembers the one before. The random tag keeps ordinary
// document strings from passing for placeholders, and the "#" after the common prefix is not a
// base64 character. The prefix still begins with "base64:", so ReadWords accepts a placeholder as
// packed data.
BlobScope::BlobScope() : previous_(activeBlobs) {
    std::random_device rd;
    char tag[40];
    std::snprintf(tag, sizeof tag, "base64:#%08x%08x:", rd(), rd());
    prefix_ = tag;
    activeBlobs = this;
}

// Scopes must end in the reverse order of their creation and on the same thread, or the wrong one
// becomes active.
BlobScope::~BlobScope() {
    activeBlobs = previous_;
}

BlobScope* BlobScope::Active() {
    return activeBlobs;
}

// The number counts entries of binary when writing and of encoded when reading. Both start at 0
// under the same prefix, so one scope should not mix the two directions.
std::string BlobScope::Placeholder(std::size_t index) const {
    return prefix_ + std::to_string(index);
}

bool BlobScope::IsPlaceholder(std::string_view s, std::size_t& index) const {
    if (s.size() <= prefix_.size() || s.substr(0, prefix_.size()) != prefix_)
        return false;
    // The rest must be a number and nothing else: trailing characters or an overflowing index make
    // it an ordinary string.
    auto r = std::from_chars(s.data() + prefix_.size(), s.data() + s.size(), index);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// LiftBlobs cannot tell a packed array from a text field that happens to begin with "base64:".
// This gives such a field its original text back, and other strings pass through unchanged.
std::string BlobScope::TextOf(const std::string& value) const {
    std::size_t index = 0;
    if (IsPlaceholder(value, index) && index < encoded.size())
        return std::string(kPackedPrefix) + std::string(encoded[index]);
    return value;
}

std::string JsonStringText(const std::string& value) {
    // Invalid UTF-8 is replaced rather than thrown on, so a bad name cannot stop the writing.
    std::string text =
        nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Position 0 is the opening quote, so position 1 is the "b". The escape reads back as the same
    // letter, but its backslash makes LiftBlobs leave the string alone.
    if (std::string_view(value).substr(0, kPackedPrefix.size()) == kPackedPrefix)
        text.replace(1, 1, "\\u0062"); // the "b" of "base64:"
    return text;
}

// Scans raw JSON text before it is parsed and replaces each packed string with a short
// placeholder, so the parser need not copy megabytes of base64. Placeholder numbers follow the
// order in encoded. Text without packed strings comes back unchanged.
std::string BlobScope::LiftBlobs(std::string_view text) {
    std::string out;
    // The result is usually far shorter than a text full of packed arrays, so the first
    // reservation stops at 1 MiB.
    out.reserve(std::min<std::size_t>(text.size(), 1 << 20));
    std::size_t i = 0, copied = 0, n = text.size();
    while (i < n) {
        const char* q = static_cast<const char*>(std::memchr(text.data() + i, '"', n - i));
        if (!q)
            break;
        std::size_t start = std::size_t(q - text.data());
        // Find the end of this string, stepping over escapes (memchr keeps long strings fast).
        std::size_t j = start + 1;
        const char* t = text.data();
        while (j < n) {
            const char* close = static_cast<const char*>(std::memchr(t + j, '"', n - j));
            if (!close) {
                j = n;
                break;
            }
            const char* esc =
                static_cast<const char*>(std::memchr(t + j, '\\', std::size_t(close - (t + j))));
            if (!esc) {
                j = std::size_t(close - t);
                break;
            }
            // Steps over the backslash and the character after it, so an escaped quote does not
            // end the string. This may carry j past n, which the check after the loop treats as
            // unterminated.
            j = std::size_t(esc - t) + 2;
        }
        if (j >= n)
            break; // an unterminated string: the parser reports it
        std::string_view body(text.data() + start + 1, j - start - 1);
        // Only strings without escapes are lifted, because the raw characters are used as they
        // are.
        if (body.substr(0, kPackedPrefix.size()) == kPackedPrefix &&
            body.find('\\') == std::string_view::npos) {
            out.append(text.substr(copied, start - copied));
            out += '"';
            out += Placeholder(encoded.size());
            out += '"';
            encoded.push_back(body.substr(kPackedPrefix.size()));
            // Everything before copied has been output or replaced. The closing quote was written
            // above, so copying goes on just after it.
            copied = j + 1;
        }
        // Goes on after the closing quote, so the next quote found opens a new string.
        i = j + 1;
    }
    out.append(text.substr(copied));
    return out;
}

// Goes through the shortest decimal text that reads back as the same float, so 0.1f is stored as
// 0.1 and not as 0.10000000149011612. Whole values become integers, 2.0f as 2, and NaN or infinity
// becomes 0.
json FloatJson(float value) {
    if (!std::isfinite(value))
        return 0.0;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    // Below 1e15 a whole double fits an int64 exactly; larger ones stay floating point.
    if (d == std::floor(d) && std::fabs(d) < 1e15)
        return std::int64_t(d);
    return d;
}

json PointJson(const Point3& p) {
    return json::array({FloatJson(p.x), FloatJson(p.y), FloatJson(p.z)});
}

json QuatJson(const Quat& q) {
    return json::array({FloatJson(q.x), FloatJson(q.y), FloatJson(q.z), FloatJson(q.w)});
}

// A quaternion within 1e-6 of unit length is returned untouched, so saving and loading again does
// not change its last bits. Others are normalised.
Quat StoredRotation(const Quat& q) {
    float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return std::fabs(len - 1.0f) <= 1e-6f ? q : q.Normalize();
}

// Hexadecimal strings such as "0x2A", which DocumentReader::Word reads back.
json ClassIdJson(Class_ID cid) {
    char a[16], b[16];
    std::snprintf(a, sizeof a, "0x%lX", cid.PartA());
    std::snprintf(b, sizeof b, "0x%lX", cid.PartB());
    return json::array({a, b});
}

// Row by row, so m[r][c] is element r * 3 + c, the order DocumentReader::Matrix expects.
json MatrixJson(const Matrix3& m) {
    json a = json::array();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            a.push_back(FloatJson(m[r][c]));
    return a;
}

json PackFloats(std::vector<float> values) {
    return PackWords(std::move(values), true);
}

json PackInts(std::vector<std::int32_t> values) {
    return PackWords(std::move(values), false);
}

// Counts the base64 characters that the waiting arrays will need, without prefixes or quotes. Each
// array is rounded up to whole groups by itself: 10 bytes need 16 characters.
std::size_t BlobScope::EncodedSize() const {
    std::size_t total = 0;
    for (const auto& b : binary)
        total += std::visit(
            [](const auto& v) -> std::size_t {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, View>)
                    return (v.bytes + 2) / 3 * 4;
                else
                    return (v.size() * 4 + 2) / 3 * 4;
            },
            b);
    return total;
}

// count is in 32-bit words. With an active scope a long array is only referred to, not copied, so
// data must stay alive and unchanged until the scope's contents have been written. In the other
// cases the values are copied and packed as usual.
json PackView(const void* data, std::size_t count, bool floats) {
    BlobScope* blobs = BlobScope::Active();
    if (count > kPackThreshold && blobs) {
        blobs->binary.emplace_back(BlobScope::View{data, count * 4});
        return blobs->Placeholder(blobs->binary.size() - 1);
    }
    if (floats) {
        const auto* f = static_cast<const float*>(data);
        return PackFloats(std::vector<float>(f, f + count));
    }
    const auto* i = static_cast<const std::int32_t*>(data);
    return PackInts(std::vector<std::int32_t>(i, i + count));
}

namespace {
thread_local AskedKeys* currentAskedKeys = nullptr;

// A key as one step of a JSON pointer.
std::string PointerStep(const std::string& key) {
    std::string step;
    // Escaping character by character keeps the "~" of an escape from being escaped again: "a/b~c"
    // becomes "a~1b~0c".
    for (char c : key)
        step += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return step;
}
} // namespace

// Starts recording on this thread. An inner recorder takes over the notes until it ends, so
// recorders must be destroyed in reverse order of creation.
AskedKeys::AskedKeys() : previous_(currentAskedKeys) {
    currentAskedKeys = this;
}

AskedKeys::~AskedKeys() {
    currentAskedKeys = previous_;
}

// Keys are filed under the object's address, so the document must not be moved or changed between
// reading it and calling Unknown. Without an active recorder nothing happens.
void AskedKeys::Note(const json& object, const char* name) {
    if (currentAskedKeys)
        currentAskedKeys->asked_[&object].insert(name);
}

// Pairs each key that was never asked for with its value. The pointers lead into document and are
// valid only as long as it is.
std::vector<std::pair<std::string, const json*>> AskedKeys::Unknown(const json& document) const {
    std::vector<std::pair<std::string, const json*>> out;
    Walk(document, "", out);
    return out;
}

// An unknown key is reported once with its whole value, and nothing beneath it is listed
// separately. In an object that no one asked about, no key is reported, but its values are still
// searched.
void AskedKeys::Walk(const json& j, const std::string& where,
                     std::vector<std::pair<std::string, const json*>>& out) const {
    if (j.is_array()) {
        for (std::size_t i = 0; i < j.size(); ++i)
            Walk(j[i], where + "/" + std::to_string(i), out);
        return;
    }
    if (!j.is_object())
        return;
    auto asked = asked_.find(&j);
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::string at = where + "/" + PointerStep(it.key());
        if (asked != asked_.end() && !asked->second.count(it.key()))
            out.emplace_back(at, &it.value());
        else
            Walk(it.value(), at, out);
    }
}

namespace {

// The steps of a JSON pointer, unescaped.
std::vector<std::string> PointerSteps(const std::string& pointer) {
    std::vector<std::string> steps;
    // at stands on the slash before the current step. "/a~1b/2" yields "a/b" and "2", and an empty
    // pointer yields no steps.
    for (std::size_t at = 0; at < pointer.size();) {
        std::size_t next = pointer.find('/', at + 1);
        std::string step =
            pointer.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        std::string plain;
        for (std::size_t i = 0; i < step.size(); ++i) {
            if (step[i] == '~' && i + 1 < step.size()) {
                // "~1" stands for a slash; after "~" any other character, normally "0", gives the
                // tilde.
                plain += step[i + 1] == '1' ? '/' : '~';
                ++i;
            } else {
                plain += step[i];
            }
        }
        steps.push_back(plain);
        at = next == std::string::npos ? pointer.size() : next;
    }
    return steps;
}

// Joins the steps from up to but not including to, escaping each again. An empty range gives an
// empty string, which as a JSON pointer means the value itself.
std::string JoinSteps(const std::vector<std::string>& steps, std::size_t from, std::size_t to) {
    std::string pointer;
    for (std::size_t i = from; i < to; ++i)
        pointer += "/" + PointerStep(steps[i]);
    return pointer;
}

// Nodes are listed under "nodes" and nested under "children": one kind of list.
std::string ListKind(const std::string& key) {
    return key == "children" ? "nodes" : key;
}

// The first object named `name` in a list of kind `list`, whose relative path `rest` exists.
std::string FindNamed(const json& j, const std::string& where, const std::string& list,
                      const std::string& name, const std::string& rest) {
    // Depth first in document order: the items of a matching list are tested before the search
    // goes deeper. Names need not be unique, so an item also has to contain rest; otherwise the
    // search goes on to the next one of that name.
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            std::string at = where + "/" + PointerStep(it.key());
            if (it->is_array() && ListKind(it.key()) == list) {
                for (std::size_t i = 0; i < it->size(); ++i) {
                    const json& item = (*it)[i];
                    std::string itemAt = at + "/" + std::to_string(i);
                    // A missing name compares as null, which never equals a string.
                    if (item.is_object() && item.value("name", json()) == name &&
                        item.contains(json::json_pointer(rest.empty() ? "" : rest)))
                        return itemAt;
                }
            }
            // Runs for matching lists too, so that children nested in their items are reached.
            std::string found = FindNamed(*it, at, list, name, rest);
            if (!found.empty())
                return found;
        }
    } else if (j.is_array()) {
        for (std::size_t i = 0; i < j.size(); ++i) {
            std::string found = FindNamed(j[i], where + "/" + std::to_string(i), list, name, rest);
            if (!found.empty())
                return found;
        }
    }
    return "";
}

} // namespace

// Finds where a key of the original document belongs in a newly written one, where list positions
// may have shifted, by following names instead of indices. For "/nodes/0/children/2/foo" with that
// child named "Arm", the result is the place of the first fitting "Arm" in written plus "/foo". An
// empty result means there is no place for it. pointer must lead to an existing value in original,
// as the steps are followed without checks.
std::string PlaceInWrittenDocument(const json& original, const std::string& pointer,
                                   const json& written) {
    std::vector<std::string> steps = PointerSteps(pointer);
    // The deepest node on the way, else the deepest named object of any list (modifiers and
    // the like are named by kind, not uniquely): the path goes on from steps[anchor].
    const json* at = &original;
    std::size_t anchor = 0;
    std::string name, list;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (at->is_array()) {
            std::size_t index = std::size_t(std::stoul(steps[i]));
            at = &(*at)[index];
            bool named = at->is_object() && at->contains("name") && (*at)["name"].is_string();
            std::string kind = i > 0 ? ListKind(steps[i - 1]) : "";
            // A named node always becomes the anchor. Another named object does so only while no
            // node has been passed, so a named modifier inside a node is reached by its position
            // under that node.
            if (named && (kind == "nodes" || list != "nodes")) {
                anchor = i + 1;
                name = (*at)["name"].get<std::string>();
                list = kind;
            }
        } else {
            at = &(*at)[steps[i]];
        }
    }
    if (steps.empty())
        return "";
    try {
        // The object that holds the key must be there; the key itself may be.
        if (name.empty()) {
            // Nothing on the way has a name, so the same path is used, provided its parent still
            // exists.
            std::string parent = JoinSteps(steps, 0, steps.size() - 1);
            return written.contains(json::json_pointer(parent))
                       ? parent + "/" + PointerStep(steps.back())
                       : "";
        }
        // The part between the anchor and the key's parent. The key is left out of the search
        // because the written document may lack it.
        std::string parentRest = JoinSteps(steps, anchor, steps.size() - 1);
        std::string found = FindNamed(written, "", list, name, parentRest);
        return found.empty() ? "" : found + parentRest + "/" + PointerStep(steps.back());
    } catch (const std::exception&) {
        return "";
    }
}

// Each entry pairs a JSON pointer with the value as JSON text. A key is added only if its parent
// is an object and the key is not there yet, so a written value wins over a remembered one. A
// failing entry is skipped and the rest still go in.
void RestoreUnknownKeys(const std::vector<std::pair<std::string, std::string>>& keys,
                        json& document) {
    for (const auto& [pointer, text] : keys) {
        std::size_t slash = pointer.rfind('/');
        try {
            json::json_pointer parent(pointer.substr(0, slash));
            json::json_pointer at(pointer);
            if (!document.contains(parent) || !document[parent].is_object() ||
                document.contains(at))
                continue;
            document[at] = json::parse(text);
        } catch (const json::exception&) {
            // A place that no longer parses or exists: the key stays out.
        }
    }
}

// The key must be present, though its value may be null. The name is noted before the lookup, so a
// key that was asked for does not count as unknown.
const json& DocumentReader::Field(const json& object, const char* name, const std::string& where) {
    RequireObject(object, where);
    AskedKeys::Note(object, name);
    auto it = object.find(name);
    if (it == object.end())
        throw DocumentError(where, std::string("missing \"") + name + "\"");
    return *it;
}

// Absent and null mean the same here and both give a null pointer. A container that is not an
// object still throws.
const json* DocumentReader::Optional(const json& object, const char* name,
                                     const std::string& where) {
    RequireObject(object, where);
    AskedKeys::Note(object, name);
    auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

void DocumentReader::RequireObject(const json& j, const std::string& where) {
    if (!j.is_object())
        throw DocumentError(where, std::string("expected an object, found ") + TypeName(j));
}

void DocumentReader::RequireArray(const json& j, const std::string& where) {
    if (!j.is_array())
        throw DocumentError(where, std::string("expected an array, found ") + TypeName(j));
}

// Accepts integers as well as floating-point numbers.
double DocumentReader::Number(const json& j, const std::string& where) {
    if (!j.is_number())
        throw DocumentError(where, std::string("expected a number, found ") + TypeName(j));
    double d = j.get<double>();
    if (!std::isfinite(d))
        throw DocumentError(where, "the number is not finite");
    return d;
}

float DocumentReader::Float(const json& j, const std::string& where) {
    double d = Number(j, where);
    // The limit lies just under the largest float, about 3.4028e38, so the cast below cannot
    // overflow to infinity.
    if (std::fabs(d) > 3.4e38)
        throw DocumentError(where, "the number is out of range");
    return float(d);
}

// Tests the JSON type and not just the value: 2 is accepted, but 2.0 is a floating-point number
// and is refused.
int DocumentReader::Int(const json& j, const std::string& where) {
    if (!j.is_number_integer())
        throw DocumentError(where, std::string("expected an integer, found ") + TypeName(j));
    std::int64_t v = j.get<std::int64_t>();
    if (v < INT32_MIN || v > INT32_MAX)
        throw DocumentError(where, "the integer is out of range");
    return int(v);
}

TimeValue DocumentReader::Time(const json& j, const std::string& where) {
    if (!j.is_number_integer())
        throw DocumentError(where, std::string("expected a time in ticks, found ") + TypeName(j));
    std::int64_t v = j.get<std::int64_t>();
    // Both limits themselves are allowed.
    if (v < -kSceneTimeLimit || v > kSceneTimeLimit)
        throw DocumentError(where, "the time " + std::to_string(v) + " lies outside the scene's " +
                                       std::to_string(-kSceneTimeLimit) + ".." +
                                       std::to_string(kSceneTimeLimit) + " ticks");
    return TimeValue(v);
}

bool DocumentReader::Bool(const json& j, const std::string& where) {
    if (!j.is_boolean())
        throw DocumentError(where, std::string("expected true or false, found ") + TypeName(j));
    return j.get<bool>();
}

std::string DocumentReader::String(const json& j, const std::string& where) {
    if (!j.is_string())
        throw DocumentError(where, std::string("expected a string, found ") + TypeName(j));
    // While a scope is active, the parsed string may be a placeholder, so the original text is
    // restored first.
    const BlobScope* blobs = BlobScope::Active();
    return blobs ? blobs->TextOf(j.get<std::string>()) : j.get<std::string>();
}

Point4 DocumentReader::Point4Of(const json& j, const std::string& where, int dims) {
    // The length must match exactly; extra numbers are refused, not ignored. Each element is then
    // read with its own path, so an error points at the offending number.
    if (!j.is_array() || int(j.size()) != dims)
        throw DocumentError(where, "expected an array of " + std::to_string(dims) + " numbers");
    Point4 p;
    for (int i = 0; i < dims; ++i)
        p[i] = Float(j[std::size_t(i)], Path(where, std::size_t(i)));
    return p;
}

Point3 DocumentReader::Point(const json& j, const std::string& where) {
    Point4 p = Point4Of(j, where, 3);
    return {p.x, p.y, p.z};
}

Quat DocumentReader::Rotation(const json& j, const std::string& where) {
    Point4 p = Point4Of(j, where, 4);
    Quat q(p.x, p.y, p.z, p.w);
    float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w);
    // A zero quaternion has no direction to normalise, so it is refused first. Any other length is
    // accepted and brought to unit length: (0, 0, 0, 2) becomes (0, 0, 0, 1).
    if (len < 1e-6f)
        throw DocumentError(where, "a rotation quaternion must not be zero");
    return StoredRotation(q);
}

Matrix3 DocumentReader::Matrix(const json& j, const std::string& where) {
    if (!j.is_array() || j.size() != 12)
        throw DocumentError(where, "expected 12 numbers (four rows of three)");
    Matrix3 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = Float(j[std::size_t(r * 3 + c)], Path(where, std::size_t(r * 3 + c)));
    return m;
}

// Accepts a number or a string, the string in decimal or, with a "0x" prefix, in hexadecimal: 42,
// "42" and "0x2A" are equal.
ULONG DocumentReader::Word(const json& j, const std::string& where) {
    if (j.is_number_unsigned() || j.is_number_integer()) {
        std::int64_t v = j.get<std::int64_t>();
        if (v < 0 || v > 0xFFFFFFFFll)
            throw DocumentError(where, "expected a 32-bit unsigned value");
        return ULONG(v);
    }
    if (j.is_string()) {
        const std::string& s = j.get_ref<const std::string&>();
        const char* begin = s.c_str();
        int base = 10;
        // from_chars does not take the prefix itself, so it is stepped over here. A bare "0x" is
        // too short for this branch and then fails as decimal at the "x".
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            begin += 2;
            base = 16;
        }
        std::uint64_t v = 0;
        auto r = std::from_chars(begin, s.c_str() + s.size(), v, base);
        // The end pointer must reach the end of the string, which refuses trailing characters such
        // as "42 " and also an empty string.
        if (r.ec != std::errc() || r.ptr != s.c_str() + s.size() || v > 0xFFFFFFFFull)
            throw DocumentError(where, "expected a 32-bit value such as 42 or \"0x2A\"");
        return ULONG(v);
    }
    throw DocumentError(where, std::string("expected a 32-bit value, found ") + TypeName(j));
}

// The counterpart of ClassIdJson. Each half may also be given as a plain number.
Class_ID DocumentReader::ClassId(const json& j, const std::string& where) {
    if (!j.is_array() || j.size() != 2)
        throw DocumentError(where, "expected a class identifier [a, b]");
    return Class_ID(Word(j[0], Path(where, std::size_t(0))),
                    Word(j[1], Path(where, std::size_t(1))));
}

std::vector<float> DocumentReader::Floats(const json& j, const std::string& where,
                                          std::size_t multiple) {
    return ReadWords<float>(j, where, multiple, true);
}

// Values from 2147483648 up to 4294967295 are accepted too and come back negative, with their 32
// bits kept.
std::vector<std::int32_t> DocumentReader::Ints(const json& j, const std::string& where,
                                               std::size_t multiple) {
    return ReadWords<std::int32_t>(j, where, multiple, false);
}
