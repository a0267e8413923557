/*
 * Gives scripting values their conversions, printed forms and errors, and keeps the registry of
 * callable primitives and the listener's text output. Values made by the intern functions go
 * through KeepValue into one owning list and live until CollectValues empties it. A conversion
 * that a value type does not override ends in a ConversionError naming the source and target
 * types. Formatted text is built in full first, then handed to a CharStream, by default the one
 * that writes to standard output.
 */
#include "host/sdk/maxscript.h"

#include "host/sdk/inode.h"
#include "host/sdk/material.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

// These shared objects are not in the kept list, so CollectValues leaves them alive.
Boolean true_value{true};
Boolean false_value{false};
Undefined undefined;
KeyargMarker keyarg_marker_value;

// The base conversions all throw, so a value type overrides just those it supports.
const char* Value::to_string() const {
    throw ConversionError(this, "String");
}
float Value::to_float() const {
    throw ConversionError(this, "Float");
}
int Value::to_int() const {
    throw ConversionError(this, "Integer");
}
BOOL Value::to_bool() const {
    throw ConversionError(this, "BooleanClass");
}
INode* Value::to_node() const {
    throw ConversionError(this, "MAXNode");
}
MtlBase* Value::to_mtlbase() const {
    throw ConversionError(this, "MtlBase");
}
Mtl* Value::to_mtl() const {
    throw ConversionError(this, "Material");
}
Texmap* Value::to_texmap() const {
    throw ConversionError(this, "TextureMap");
}

// The value is printed here, not in Message, so the error holds no pointer that CollectValues
// could leave dangling.
RuntimeError::RuntimeError(const char* text, Value* value)
    : text_(text ? text : ""), value_(value ? value->Print() : "") {}

std::string RuntimeError::Message() const {
    return "Runtime error: " + text_ + (value_.empty() ? "" : " " + value_);
}

ArgCountError::ArgCountError(const char* function, int expected, int given)
    : function_(function ? function : ""), expected_(expected), given_(given) {}

std::string ArgCountError::Message() const {
    return "Argument count error: " + function_ + " wanted " + std::to_string(expected_) +
           ", got " + std::to_string(given_);
}

ConversionError::ConversionError(const Value* value, const char* to)
    : from_(value ? value->TypeName() : "undefined"), to_(to) {}

std::string ConversionError::Message() const {
    return "Unable to convert: " + from_ + " to type: " + to_;
}

std::string Float::Print() const {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v_));
    std::string s = text;
    // Keeps a whole float distinct from an integer: 2 prints as "2.0", while 0.5 and 1e+06 stay as
    // they are. The 'n' in the set also leaves "inf" and "nan" without a suffix.
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    return s;
}

std::string String::Print() const {
    std::string out = "\"";
    for (char c : s_) {
        // The backslash goes in ahead of the character, which is then added below; a newline is
        // replaced entirely, hence the continue.
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string Array::Print() const {
    std::string out = "#(";
    for (std::size_t i = 0; i < items_.size(); ++i)
        out += (i ? ", " : "") + items_[i]->Print();
    return out + ")";
}

Value* Array::append(Value* v) {
    // A null element is stored as undefined, so Print can call every item without a check.
    items_.push_back(v ? v : &undefined);
    return v;
}

std::string MAXNode::Print() const {
    return std::string("$") + (node_ ? node_->GetName() : "<deleted>");
}

bool MAXMaterial::is_material() const {
    return m_ && m_->SuperClassID() == MATERIAL_CLASS_ID;
}
bool MAXMaterial::is_texmap() const {
    return m_ && m_->SuperClassID() == TEXMAP_CLASS_ID;
}
const char* MAXMaterial::TypeName() const {
    return is_texmap() ? "TextureMap" : "Material";
}
std::string MAXMaterial::Print() const {
    return m_ ? m_->GetName().str() + ":" + TypeName() : "undefined";
}

// The super class check is what makes the static_cast valid; a null pointer fails it too and
// throws.
Mtl* MAXMaterial::to_mtl() const {
    if (!is_material())
        throw ConversionError(this, "Material");
    return static_cast<Mtl*>(m_);
}

Texmap* MAXMaterial::to_texmap() const {
    if (!is_texmap())
        throw ConversionError(this, "TextureMap");
    return static_cast<Texmap*>(m_);
}

namespace {
std::vector<std::unique_ptr<Value>>& Kept() {
    static std::vector<std::unique_ptr<Value>> kept;
    return kept;
}

std::vector<Primitive*>& Registry() {
    static std::vector<Primitive*> registry;
    return registry;
}

class StdoutStream : public CharStream {
public:
    void puts(const char* text) override {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
};
StdoutStream stdoutStream;
CharStream* listener = nullptr;

// The printf-style text of format and args (empty when the format is bad).
std::string FormatText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It consumes its argument list, so it runs on a copy and leaves
    // args for the second pass. For "%d" with 42, n is 2, the buffer takes 3 bytes with the
    // terminator, and the resize trims it to 2.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(std::size_t(std::max(n, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(std::size_t(std::max(n, 0)));
    return text;
}
} // namespace

// Takes ownership: v must come from new and be passed in only once, or it would be deleted twice.
Value* KeepValue(Value* v) {
    Kept().emplace_back(v);
    return v;
}

// Destroys every kept value, so no pointer returned by the intern functions may be used
// afterwards.
void CollectValues() {
    Kept().clear();
}

// No lookup of equal values takes place; each call allocates a new object.
Value* Float_intern(float v) {
    return KeepValue(new Float(v));
}
Value* Integer_intern(int v) {
    return KeepValue(new Integer(v));
}
Value* String_intern(const char* s) {
    return KeepValue(new String(s ? s : ""));
}
Value* Name_intern(const char* s) {
    return KeepValue(new Name(s ? s : ""));
}
Array* new_Array() {
    return static_cast<Array*>(KeepValue(new Array()));
}
Value* MAXNode_intern(INode* node) {
    return node ? KeepValue(new MAXNode(node)) : &undefined;
}
Value* MAXMaterial_intern(MtlBase* m) {
    return m ? KeepValue(new MAXMaterial(m)) : &undefined;
}

// Registry() is first built inside a constructor like this one, so it outlives static primitives
// and their destructors can still erase from it.
Primitive::Primitive(const char* name, PrimitiveFunction fn) : name_(name), fn_(fn) {
    Registry().push_back(this);
}

Primitive::~Primitive() {
    std::erase(Registry(), this);
}

// Ignores case. Once the latest holder of a name is destroyed, an earlier one is found again.
const Primitive* Primitive::Find(const char* name) {
    // The latest registration of a name wins, as a later script definition would.
    for (auto it = Registry().rbegin(); it != Registry().rend(); ++it)
        if (EqualsNoCase((*it)->name_, name ? name : ""))
            return *it;
    return nullptr;
}

std::vector<const Primitive*> Primitive::All() {
    return std::vector<const Primitive*>(Registry().begin(), Registry().end());
}

void CharStream::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    puts(text.c_str());
}

CharStream* ListenerOutput() {
    return listener ? listener : &stdoutStream;
}

// The stream is not owned and must outlive its use here; null brings back standard output.
void SetListenerOutput(CharStream* stream) {
    listener = stream;
}

void mprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    ListenerOutput()->puts(text.c_str());
}

// The marker is recognised by address. Without one the result is count, so it always equals the
// number of arguments ahead of the marker: 2 for (a, b, marker, name, value).
int KeyargMarkerIndex(Value** arguments, int count) {
    for (int i = 0; i < count; ++i)
        if (arguments[i] == &keyarg_marker_value)
            return i;
    return count;
}
