/*
 * Prints a loaded container file, or one part of it chosen by a path, as JSON or as indented text.
 * TreeWalker goes through the records by their type definitions and reports what it finds as
 * events to an Emitter, and the two emitters turn the same events into the two forms. Records
 * reached by pointer are numbered as they are met, so shared and cyclic data ends in a reference
 * instead of endless output. RunDump shows the header, the sections and the root in turn;
 * RunDumpPath first resolves its path with FollowPath and shows just the record or member found
 * there.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

#include "kovalt2/cli/kv2_commands.h"
#include "kovalt2/lib/kovalt2_file.h"

namespace kv2 {

namespace {

using namespace kovalt2;

// JSON has no literal for NaN or infinity, so these become strings with their quotes already in
// the buffer; TextEmitter strips the quotes again. Nine significant digits are enough to tell any
// two 32-bit floats apart.
void FormatReal(double v, char* buffer, size_t size) {
    if (std::isnan(v)) {
        std::snprintf(buffer, size, "\"nan\"");
    } else if (std::isinf(v)) {
        std::snprintf(buffer, size, v > 0 ? "\"inf\"" : "\"-inf\"");
    } else {
        std::snprintf(buffer, size, "%.9g", v);
    }
}

// Receives the tree as a stream of events; JSON and indented text are two forms of it.
class Emitter {
public:
    virtual ~Emitter() = default;
    // Calls must nest: each Begin has its End, and inside an object every value is preceded by one
    // Key. Values in an array come without a Key. The emitters don't check this; a missing Key
    // gives malformed output.
    virtual void BeginObject(const std::string& type, uint64_t id) = 0; // id 0: none
    virtual void EndObject() = 0;
    virtual void BeginArray(uint64_t size) = 0;
    virtual void EndArray() = 0;
    virtual void Key(std::string_view name) = 0;
    virtual void Null() = 0;
    virtual void Integer(int64_t v) = 0;
    virtual void Real(double v) = 0;
    virtual void String(std::string_view s) = 0;
    virtual void Reference(uint64_t id) = 0;
    // A run of numbers, shown on one line.
    virtual void Numbers(const std::vector<double>& values, bool reals) = 0;
};

// Integers arrive as doubles so that they can share one vector type with reals. "%.0f" prints them
// without fraction or exponent, so 1234567890 stays 1234567890 where "%.9g" would give
// 1.23456789e+09.
std::string NumberText(double v, bool real) {
    char buffer[32];
    if (!real) {
        std::snprintf(buffer, sizeof buffer, "%.0f", v);
        return buffer;
    }
    FormatReal(v, buffer, sizeof buffer);
    return buffer;
}

class JsonEmitter : public Emitter {
public:
    explicit JsonEmitter(std::ostream& out) : out_(out) {}

    // Value() has to run before the push, because it looks at the parent's flag and not at that of
    // the new object. "$type" is written for every object, so the members that follow always start
    // with a comma.
    void BeginObject(const std::string& type, uint64_t id) override {
        Value();
        out_ << "{";
        stack_.push_back(true);
        Key("$type");
        String(type);
        if (id != 0) {
            Key("$id");
            Integer(int64_t(id));
        }
    }
    // Nothing is restored in the parent: its flag was already cleared when this object began, so
    // the next sibling gets its comma.
    void EndObject() override {
        stack_.pop_back();
        out_ << "}";
    }
    void BeginArray(uint64_t) override {
        Value();
        out_ << "[";
        stack_.push_back(true);
    }
    void EndArray() override {
        stack_.pop_back();
        out_ << "]";
    }
    // The key takes the comma for the whole pair, and afterKey_ then tells the value not to write
    // another.
    void Key(std::string_view name) override {
        Separator();
        Quoted(name);
        out_ << ":";
        afterKey_ = true;
    }
    void Null() override {
        Value();
        out_ << "null";
    }
    void Integer(int64_t v) override {
        Value();
        out_ << v;
    }
    void Real(double v) override {
        Value();
        char buffer[32];
        FormatReal(v, buffer, sizeof buffer);
        out_ << buffer;
    }
    void String(std::string_view s) override {
        Value();
        Quoted(s);
    }
    // The number matches the "$id" of the object where the record is shown in full.
    void Reference(uint64_t id) override {
        Value();
        out_ << "{\"$ref\":" << id << "}";
    }
    void Numbers(const std::vector<double>& values, bool reals) override {
        Value();
        out_ << "[";
        for (size_t i = 0; i < values.size(); ++i) {
            out_ << (i ? "," : "") << NumberText(values[i], reals);
        }
        out_ << "]";
    }

private:
    // Writes a comma before every element but the first of the innermost container, and does
    // nothing at the top level. For three array elements the flag goes true, false, false, which
    // gives a,b,c.
    void Separator() {
        if (!stack_.empty()) {
            if (!stack_.back()) {
                out_ << ",";
            }
            stack_.back() = false;
        }
    }
    // Every value passes through here before its own text. After a key the separator is already
    // out, so the flag is just cleared; in an array, or at the top level, the value asks for its
    // own.
    void Value() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        Separator();
    }
    void Quoted(std::string_view s) {
        out_ << '"';
        for (unsigned char c : s) {
            switch (c) {
            case '"':
                out_ << "\\\"";
                break;
            case '\\':
                out_ << "\\\\";
                break;
            case '\n':
                out_ << "\\n";
                break;
            case '\t':
                out_ << "\\t";
                break;
            case '\r':
                out_ << "\\r";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Strings are 8-bit text of unknown encoding: keep every byte as a code point.
                    char buffer[8];
                    // Six characters and the terminating null fit the buffer, since c is at most
                    // 0xFF.
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out_ << buffer;
                } else {
                    out_ << c;
                }
            }
        }
        out_ << '"';
    }

    std::ostream& out_;
    std::vector<bool> stack_; // per open container: no element written yet
    // Set by Key and cleared by the next value, so a key and its value count as one element.
    bool afterKey_ = false;
};

class TextEmitter : public Emitter {
public:
    explicit TextEmitter(std::ostream& out) : out_(out) {}

    // Lead() runs before the depth grows, so the type name stands at the parent's level and the
    // members one step further in. The -1 keeps Lead from numbering anything directly inside an
    // object.
    void BeginObject(const std::string& type, uint64_t id) override {
        Lead();
        out_ << type;
        if (id != 0) {
            out_ << " #" << id;
        }
        out_ << "\n";
        ++depth_;
        index_.push_back(-1);
    }
    // No closing mark is written; the smaller indentation of the next line shows that the object
    // has ended.
    void EndObject() override {
        --depth_;
        index_.pop_back();
    }
    void BeginArray(uint64_t size) override {
        Lead();
        out_ << "[" << size << "]\n";
        ++depth_;
        index_.push_back(0);
    }
    void EndArray() override {
        --depth_;
        index_.pop_back();
    }
    void Key(std::string_view name) override {
        Indent();
        out_ << name << ": ";
        pendingKey_ = true;
    }
    void Null() override { Scalar("null"); }
    void Integer(int64_t v) override { Scalar(std::to_string(v)); }
    void Real(double v) override {
        char buffer[32];
        FormatReal(v, buffer, sizeof buffer);
        // FormatReal quotes NaN and infinity for JSON; here the first and last characters are cut
        // off, so "nan" in quotes becomes plain nan.
        Scalar(buffer[0] == '"' ? std::string(buffer + 1, std::strlen(buffer) - 2) : buffer);
    }
    void String(std::string_view s) override { Scalar("\"" + std::string(s) + "\""); }
    void Reference(uint64_t id) override { Scalar("-> #" + std::to_string(id)); }
    void Numbers(const std::vector<double>& values, bool reals) override {
        std::string text = "[";
        for (size_t i = 0; i < values.size(); ++i) {
            std::string n = NumberText(values[i], reals);
            if (n.front() == '"') {
                n = n.substr(1, n.size() - 2);
            }
            text += (i ? ", " : "") + n;
        }
        Scalar(text + "]");
    }

private:
    void Indent() {
        for (int i = 0; i < depth_; ++i) {
            out_ << "  ";
        }
    }
    // Starts a value: after a key on the same line, else on its own line with its index.
    void Lead() {
        if (pendingKey_) {
            pendingKey_ = false;
            return;
        }
        Indent();
        // The counter advances as each element starts, so nested containers leave it alone: they
        // push a counter of their own and pop it before the next sibling.
        if (!index_.empty() && index_.back() >= 0) {
            out_ << "[" << index_.back()++ << "] ";
        }
    }
    void Scalar(const std::string& text) {
        Lead();
        out_ << text << "\n";
    }

    std::ostream& out_;
    int depth_ = 0;
    std::vector<int64_t> index_; // per open container: next array index, or -1 in objects
    bool pendingKey_ = false;
};

// Walks records through their types. Records reached through a pointer get an id when first
// shown; later visits show the id. Nesting deeper than kMaxDepth is shown at the end.
class TreeWalker {
public:
    // Both arguments are kept as references and must outlive the walker. The ids live as long as
    // the walker, so one walker must do a whole dump for its references to match.
    TreeWalker(const File& file, Emitter& emit) : file_(file), emit_(emit) {}

    void Root() { Referenced(file_.Root(), 0); }
    void Show(const Record& r) { Referenced(r, 0); }
    void Show(const MemberValue& m) { Member(m, 0); }

    bool HasDeferred() const { return !deferred_.empty(); }

    // Records cut off by the depth limit, shown in order until none remain.
    void Deferred() {
        emit_.BeginArray(0);
        while (!deferred_.empty()) {
            // The pair is copied before the pop, as Body may append further records to the same
            // queue while this one is shown. Depth starts again at 0, so each deferred record gets
            // the full nesting allowance, and the loop ends when no walk adds more.
            const auto [r, id] = deferred_.front();
            deferred_.pop_front();
            Body(r, id, 0);
        }
        emit_.EndArray();
    }

private:
    // Bounds the recursion from Body through Member, Referenced and Elements back to Body, so a
    // long linked chain can't exhaust the stack. Array elements use up two levels, one for the
    // member and one for the element.
    static constexpr int kMaxDepth = 200;

    // Identity is the address of the record's data. The id is stored before Body runs, so a record
    // that points back to itself, directly or through others, finds its own entry and ends in a
    // reference.
    void Referenced(const Record& r, int depth) {
        if (r.IsNull()) {
            emit_.Null();
            return;
        }
        auto it = ids_.find(r.Data());
        if (it != ids_.end()) {
            emit_.Reference(it->second);
            return;
        }
        const uint64_t id = ++lastId_;
        ids_.emplace(r.Data(), id);
        Body(r, id, depth);
    }

    void Body(const Record& r, uint64_t id, int depth) {
        if (depth > kMaxDepth) {
            // Too deep to nest: shown later at the top level, by id.
            if (id == 0) {
                id = ++lastId_;
                ids_.emplace(r.Data(), id);
            }
            deferred_.emplace_back(r, id);
            emit_.Reference(id);
            return;
        }
        emit_.BeginObject(file_.TypeName(r.Type()), id);
        // Members are shown in the order of the type definition.
        for (size_t i = 0; i < r.MemberCount(); ++i) {
            MemberValue m = r.Member(i);
            emit_.Key(m.Name());
            Member(m, depth + 1);
        }
        emit_.EndObject();
    }

    // One element is shown as a bare value, any other count as a run of numbers. Integers pass
    // through double in a run, which is exact up to 2^53.
    void Scalars(const MemberValue& m) {
        const bool real = m.Kind() == MemberKind::Real32;
        if (m.ElementCount() == 1) {
            real ? emit_.Real(m.Real(0)) : emit_.Integer(m.Integer(0));
            return;
        }
        std::vector<double> values;
        for (uint32_t e = 0; e < m.ElementCount(); ++e) {
            values.push_back(real ? m.Real(e) : double(m.Integer(e)));
        }
        emit_.Numbers(values, real);
    }

    void Transform(const transform& t) {
        emit_.BeginObject("transform", 0);
        emit_.Key("Flags");
        emit_.Integer(t.Flags);
        // Copies n consecutive floats into a run. ScaleShear is passed by its first element and
        // read row after row as nine values.
        auto reals = [&](const char* name, const float* v, int n) {
            emit_.Key(name);
            emit_.Numbers(std::vector<double>(v, v + n), true);
        };
        reals("Position", t.Position, 3);
        reals("Orientation", t.Orientation, 4);
        reals("ScaleShear", &t.ScaleShear[0][0], 9);
        emit_.EndObject();
    }

    // A single scalar member makes an element type (Int32, Real32 ...): show plain values.
    static bool IsElementType(const TypeDefinition* t) {
        return t && t->members.size() == 1 && IsScalarKind(t->members[0].kind);
    }

    // Arrays of plain numbers are flattened into one run without marking where each element ends:
    // 4 elements whose single member holds 3 floats give 12 numbers. Other elements are shown as
    // records without an id, since they belong to the array.
    void Elements(const RecordArray& a, int depth) {
        if (IsElementType(a.Type())) {
            const bool real = a.Type()->members[0].kind == MemberKind::Real32;
            std::vector<double> values;
            for (uint32_t i = 0; i < a.Size(); ++i) {
                const MemberValue m = a[i].Member(size_t(0));
                for (uint32_t e = 0; e < m.ElementCount(); ++e) {
                    values.push_back(real ? m.Real(e) : double(m.Integer(e)));
                }
            }
            emit_.Numbers(values, real);
            return;
        }
        if (a.Type() == nullptr || a.Type()->members.empty()) {
            // Elements whose type the file leaves empty: only their number is known.
            emit_.BeginObject("empty type", 0);
            emit_.Key("count");
            emit_.Integer(a.Size());
            emit_.EndObject();
            return;
        }
        emit_.BeginArray(a.Size());
        for (uint32_t i = 0; i < a.Size(); ++i) {
            Body(a[i], 0, depth + 1);
        }
        emit_.EndArray();
    }

    // Chooses by kind how a value is shown. Inline data is part of its owner and goes straight to
    // Body with id 0, while anything behind a record pointer goes through Referenced, which
    // handles nulls and repeats.
    void Member(const MemberValue& m, int depth) {
        switch (m.Kind()) {
        case MemberKind::Inline:
            if (m.ElementCount() == 1) {
                Body(m.Inline(0), 0, depth);
            } else {
                emit_.BeginArray(m.ElementCount());
                for (uint32_t e = 0; e < m.ElementCount(); ++e) {
                    Body(m.Inline(e), 0, depth);
                }
                emit_.EndArray();
            }
            break;
        case MemberKind::Reference:
        case MemberKind::VariantReference:
        case MemberKind::SwitchableType:
            Referenced(m.Referenced(), depth);
            break;
        case MemberKind::ReferenceToArray:
            Elements(m.Array(), depth);
            break;
        case MemberKind::ReferenceToVariantArray: {
            RecordArray a = m.Array();
            // Without a variant type there is no layout to list, and this return comes before
            // a.Type() is dereferenced below.
            if (m.VariantType() == nullptr) {
                emit_.Null();
                break;
            }
            emit_.BeginObject("variant array", 0);
            emit_.Key("$layout");
            emit_.String(file_.TypeName(a.Type()));
            emit_.Key("$members");
            emit_.BeginArray(a.Type()->members.size());
            // The layout is written out with the data because it belongs to this array. Each entry
            // is the member's name and kind, followed by a count such as " x 3" when there is more
            // than one element.
            for (const MemberDefinition& d : a.Type()->members) {
                emit_.String(
                    d.name + " " + MemberKindName(d.kind) +
                    (d.ElementCount() > 1 ? " x " + std::to_string(d.ElementCount()) : ""));
            }
            emit_.EndArray();
            emit_.Key("items");
            Elements(a, depth);
            emit_.EndObject();
            break;
        }
        case MemberKind::ArrayOfReferences: {
            std::vector<Record> refs = m.References();
            emit_.BeginArray(refs.size());
            for (const Record& r : refs) {
                Referenced(r, depth);
            }
            emit_.EndArray();
            break;
        }
        case MemberKind::String:
            // A null pointer is shown as null, which keeps it apart from an empty string, shown as
            // "".
            if (const char* s = m.String()) {
                emit_.String(s);
            } else {
                emit_.Null();
            }
            break;
        case MemberKind::Transform:
            Transform(m.Transform());
            break;
        default:
            Scalars(m);
            break;
        }
    }

    const File& file_;
    Emitter& emit_;
    // Ids by address of the record data. It also holds inline records that were deferred; emplace
    // leaves an address that is already present with its earlier id.
    std::map<const void*, uint64_t> ids_;
    // First in, first out. The id next to each record has already been printed as a reference, so
    // Body must be given that same id.
    std::deque<std::pair<Record, uint64_t>> deferred_;
    // Incremented before use, so the first id is 1 and 0 stays free to mean "no id".
    uint64_t lastId_ = 0;
};

void Sections(const File& file, Emitter& emit) {
    emit.BeginArray(file.Sections().size());
    for (uint32_t i = 0; i < file.Sections().size(); ++i) {
        const SectionHeader& s = file.Sections()[i].header;
        emit.BeginObject("section", 0);
        const std::pair<const char*, uint32_t> fields[] = {
            {"Compression", s.compression},
            {"DataOffset", s.dataOffset},
            {"DataSize", s.dataSize},
            {"ExpandedSize", s.expandedSize},
            {"Alignment", s.alignment},
            {"First16BitOffset", s.first16BitOffset},
            {"First8BitOffset", s.first8BitOffset},
            {"FixupOffset", s.fixupOffset},
            {"FixupCount", s.fixupCount},
            {"MarshallingOffset", s.marshallingOffset},
            {"MarshallingCount", s.marshallingCount}};
        emit.Key("Name");
        emit.String(SectionName(i));
        for (const auto& [name, value] : fields) {
            emit.Key(name);
            // The unsigned 32-bit field widens to int64_t, so large values stay positive.
            emit.Integer(value);
        }
        emit.EndObject();
    }
    emit.EndArray();
}

void Header(const File& file, Emitter& emit) {
    const FileHeader& h = file.Header();
    emit.BeginObject("header", 0);
    const std::pair<const char*, uint32_t> fields[] = {{"HeaderSize", h.headerSize},
                                                       {"FormatVersion", h.formatVersion},
                                                       {"TotalSize", h.totalSize},
                                                       {"CRC", h.crc},
                                                       {"SectionCount", h.sectionCount},
                                                       {"RootTypeSection", h.rootType.section},
                                                       {"RootTypeOffset", h.rootType.offset},
                                                       {"RootObjectSection", h.rootObject.section},
                                                       {"RootObjectOffset", h.rootObject.offset},
                                                       {"TypeTag", h.typeTag}};
    for (const auto& [name, value] : fields) {
        emit.Key(name);
        // Printed in decimal like the other fields: a type tag of 0x80000015 appears as
        // 2147483669.
        emit.Integer(value);
    }
    emit.Key("RootTypeStoredEmpty");
    // The emitters have no boolean event, so the flag is written as 1 or 0.
    emit.Integer(file.RootTypeWasEmpty() ? 1 : 0);
    emit.EndObject();
}

// Declared ahead because StepFromMember calls it before its definition. Writing "struct PathPlace"
// here also introduces that type, which is defined next.
bool StepFromRecord(const Record& r, const std::string& step, struct PathPlace* place,
                    std::string* error);

// Where a path has led: a record, or a member of one.
struct PathPlace {
    // Tells which of the two fields holds the current place: record when true, member when false.
    // The initial value suits a path that starts at the root record.
    bool isRecord = true;
    Record record;
    MemberValue member;
};

std::string MemberNames(const Record& r) {
    std::string names;
    for (size_t i = 0; i < r.MemberCount(); ++i) {
        names += (names.empty() ? "" : ", ") + std::string(r.Member(i).Name());
    }
    return names.empty() ? "none" : names;
}

// Accepts digits only, so signs, spaces and hex are refused. At most nine digits means at most
// 999999999, which fits uint32_t and keeps stoul from throwing; leading zeros are allowed, so
// "007" is 7.
bool ParseIndex(const std::string& text, uint32_t* index) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *index = uint32_t(std::stoul(text));
    return true;
}

// One step of a path from a member: an element index, or a member of the record it holds.
bool StepFromMember(const MemberValue& m, const std::string& step, PathPlace* place,
                    std::string* error) {
    // FollowPath passes place->member as m, so m and place->member are the same object. The cases
    // below therefore write only place->record, and place->member changes last, in StepFromRecord.
    uint32_t index = 0;
    const bool isIndex = ParseIndex(step, &index);
    // Also reports a name given where an array needs an index; the message then quotes that name.
    auto outOfRange = [&](uint64_t size) {
        *error = std::string(m.Name()) + " has " + std::to_string(size) + " elements, not " + step;
        return false;
    };
    switch (m.Kind()) {
    case MemberKind::Inline:
        // A single inline record can be entered in two ways: by a member name, which is looked up
        // in the record at the end, or by index 0, which selects the record itself.
        if (m.ElementCount() == 1 && !isIndex) {
            place->record = m.Inline(0);
            break;
        }
        if (!isIndex || index >= m.ElementCount()) {
            return outOfRange(m.ElementCount());
        }
        place->record = m.Inline(index);
        break;
    case MemberKind::Reference:
    case MemberKind::VariantReference:
    case MemberKind::SwitchableType:
        place->record = m.Referenced();
        // No index is accepted here, not even 0, unlike for a single inline record.
        if (isIndex || place->record.IsNull()) {
            *error = std::string(m.Name()) + " refers to one record, not an array";
            return false;
        }
        break;
    case MemberKind::ReferenceToArray:
    case MemberKind::ReferenceToVariantArray: {
        RecordArray a = m.Array();
        if (!isIndex || index >= a.Size()) {
            return outOfRange(a.Size());
        }
        place->record = a[index];
        break;
    }
    case MemberKind::ArrayOfReferences: {
        std::vector<Record> refs = m.References();
        if (!isIndex || index >= refs.size()) {
            return outOfRange(refs.size());
        }
        // The chosen entry may be a null record. A path that ends there is valid and shows null;
        // only a further step fails, in StepFromRecord.
        place->record = refs[index];
        break;
    }
    default:
        *error = std::string(m.Name()) + " is a plain value; the path cannot go below it";
        return false;
    }
    place->isRecord = true;
    // An index is used up by choosing the record, but a name has so far only led through to it and
    // still has to be looked up.
    if (isIndex) {
        return true;
    }
    // A reference or single inline record was passed through: the step names its member.
    return StepFromRecord(place->record, step, place, error);
}

bool StepFromRecord(const Record& r, const std::string& step, PathPlace* place,
                    std::string* error) {
    // r may be place->record itself, so this function leaves that field alone and sets just
    // isRecord and member.
    if (r.IsNull()) {
        *error = "the path reaches a null record before " + step;
        return false;
    }
    MemberValue m = r.Member(std::string_view(step));
    if (!m.IsValid()) {
        *error = "no member \"" + step + "\"; the members are " + MemberNames(r);
        return false;
    }
    place->isRecord = false;
    place->member = m;
    return true;
}

// "Meshes/0/PrimaryVertexData": member names and element indices from the root record.
bool FollowPath(const File& file, const std::string& path, PathPlace* place, std::string* error) {
    place->record = file.Root();
    std::string rest = path;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string step = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        // Leading, trailing and doubled slashes are ignored, so "/Meshes//0/" means "Meshes/0".
        if (step.empty()) {
            continue;
        }
        bool ok = place->isRecord ? StepFromRecord(place->record, step, place, error)
                                  : StepFromMember(place->member, step, place, error);
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

int RunDumpPath(const std::string& path, const std::string& recordPath, bool json,
                std::ostream& out, std::ostream& err) {
    LoadResult result = LoadFile(path);
    if (!result.Ok()) {
        err << "kv2: " << path << ": " << result.ErrorText() << "\n";
        return result.unreadable ? 2 : 1;
    }
    PathPlace place;
    std::string error;
    if (!FollowPath(*result.file, recordPath, &place, &error)) {
        err << "kv2: --path " << recordPath << ": " << error << "\n";
        return 2;
    }
    JsonEmitter jsonEmitter(out);
    TextEmitter textEmitter(out);
    // The cast gives both branches the common type Emitter&; the two classes have no conversion to
    // each other. Constructing both costs no output, as they write only on events.
    Emitter& emit = json ? static_cast<Emitter&>(jsonEmitter) : textEmitter;
    TreeWalker walker(*result.file, emit);
    if (place.isRecord) {
        walker.Show(place.record);
    } else {
        walker.Show(place.member);
    }
    if (json) {
        out << "\n";
    }
    out.flush();
    // Checked after the flush, so that a failure to write buffered text, for instance on a full
    // disk, also gives exit code 1.
    return out.good() ? 0 : 1;
}

int RunDump(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
    LoadResult result = LoadFile(path);
    if (!result.Ok()) {
        err << "kv2: " << path << ": " << result.ErrorText() << "\n";
        return result.unreadable ? 2 : 1;
    }
    JsonEmitter jsonEmitter(out);
    TextEmitter textEmitter(out);
    Emitter& emit = json ? static_cast<Emitter&>(jsonEmitter) : textEmitter;
    TreeWalker walker(*result.file, emit);
    emit.BeginObject("container file", 0);
    emit.Key("Header");
    Header(*result.file, emit);
    emit.Key("Sections");
    Sections(*result.file, emit);
    emit.Key("Root");
    walker.Root();
    // This can be asked only after Root(), because the queue fills during that walk. The same
    // walker continues, so records already shown appear as references here.
    if (walker.HasDeferred()) {
        emit.Key("Deferred");
        walker.Deferred();
    }
    emit.EndObject();
    out << "\n";
    out.flush();
    return out.good() ? 0 : 1;
}

} // namespace kv2
