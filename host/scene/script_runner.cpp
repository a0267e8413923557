/*
 * Runs a script line by line on a scene, evaluating each statement while it is being parsed.
 * RunScript strips the comment, gives a line whose leading name contains "export" a fresh copy of
 * the scene to work on, and lets a LineParser read the text from left to right, making values and
 * calling primitives as it goes. Syntax and runtime errors come back as exceptions, which end the
 * run with one message, while an export command that returns false is only recorded. A
 * WarningCounter sits in the listener's output for the whole run. The current scene is shared
 * state, so the original is made current again after each executed line.
 */
#include "host/scene/script_runner.h"

#include "host/scene/scene_document.h"
#include "host/sdk/max.h"
#include "host/sdk/maxscript.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace {
// A syntax error of the script (not raised by primitives).
struct SyntaxError {
    std::string text;
};

constexpr const char* kExportFile = "exportFile";

// Recursive descent over one line with i_ as the only cursor: a parsing method starts at i_ and
// leaves it just past what it consumed. Since calls run during parsing, their effects have already
// happened when later text on the line turns out to be malformed. The scene is held by reference
// and must outlive the parser.
class LineParser {
public:
    LineParser(Scene& scene, const std::string& line, const ScriptHost* host)
        : scene_(scene), s_(line), host_(host) {}

    // The command the statement called, when it was a call ("" otherwise).
    const std::string& Called() const { return called_; }

    // statement := call | expression
    Value* Statement() {
        SkipSpace();
        Value* v = nullptr;
        if (PeekIdentifier()) {
            // A name that can't be called may still be a value word such as true or
            // sceneMaterials, so the cursor goes back and Expression reads it again.
            std::size_t save = i_;
            std::string name = Identifier();
            if (IsCallable(name)) {
                called_ = name;
                v = Call(name, /*inParentheses=*/false);
            } else {
                i_ = save;
                v = Expression();
            }
        } else {
            v = Expression();
        }
        SkipSpace();
        if (!AtEnd())
            throw SyntaxError{"unexpected \"" + s_.substr(i_) + "\""};
        return v;
    }

private:
    bool AtEnd() const { return i_ >= s_.size(); }
    // Gives '\0' at the end of the line, so callers can compare the next character without a
    // bounds check of their own.
    char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
    void SkipSpace() {
        // The cast matters: std::isspace and its relatives are undefined for negative char values,
        // which bytes above 127 can be.
        while (!AtEnd() && std::isspace(static_cast<unsigned char>(s_[i_])))
            ++i_;
    }
    bool PeekIdentifier() const {
        return !AtEnd() && (std::isalpha(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_');
    }
    std::string Identifier() {
        std::size_t start = i_;
        while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
            ++i_;
        return s_.substr(start, i_ - start);
    }
    // Has to accept exactly what Call can handle: print and exportFile are built into Call, and
    // other names must be registered primitives.
    static bool IsCallable(const std::string& name) {
        return Primitive::Find(name.c_str()) || EqualsNoCase(name, "print") ||
               EqualsNoCase(name, kExportFile);
    }

    // exportFile FILE [#noPrompt] [#selectedOnly] [selectedOnly:BOOL]
    Value* ExportFile(const std::vector<Value*>& positional,
                      const std::vector<std::pair<std::string, Value*>>& keyed) {
        if (positional.empty() || !positional[0]->is_string())
            throw RuntimeError("exportFile wants the name of the file to export first");
        bool prompts = true, selectedOnly = false;
        for (std::size_t i = 1; i < positional.size(); ++i) {
            Value* v = positional[i];
            if (v->is_name() && EqualsNoCase(v->to_string(), "noPrompt"))
                prompts = false;
            else if (v->is_name() && EqualsNoCase(v->to_string(), "selectedOnly"))
                selectedOnly = true;
            else
                throw RuntimeError("exportFile takes #noPrompt and #selectedOnly, not", v);
        }
        // Keys are applied after the flags, so `#selectedOnly selectedOnly:false` ends up
        // exporting with selectedOnly false.
        for (const auto& [key, value] : keyed) {
            if (!EqualsNoCase(key, "selectedOnly"))
                throw RuntimeError("exportFile takes the key selectedOnly:, not",
                                   Name_intern(key.c_str()));
            selectedOnly = value->to_bool() != 0;
        }
        // Checked after the arguments, so a wrong argument is reported as such even when the host
        // offers no export.
        if (!host_ || !host_->exportFile)
            throw RuntimeError("exportFile: this host has no exporters loaded");
        return bool_result(host_->exportFile(positional[0]->to_string(), prompts, selectedOnly));
    }

    // call := NAME "()" | NAME argument*, arguments up to the line's end or a ')'.
    Value* Call(const std::string& name, bool inParentheses) {
        std::vector<Value*> positional;
        std::vector<std::pair<std::string, Value*>> keyed;
        SkipSpace();
        // Only the two characters side by side make an empty argument list. A '(' followed by
        // anything else opens a parenthesised first argument.
        if (Peek() == '(' && i_ + 1 < s_.size() && s_[i_ + 1] == ')') {
            i_ += 2;
        } else {
            while (true) {
                SkipSpace();
                // Inside parentheses the ')' is left unread for Primary, which checks and consumes
                // it.
                if (AtEnd() || (inParentheses && Peek() == ')'))
                    break;
                // key:value
                std::size_t save = i_;
                // A key needs its colon directly after the name, as in `quiet:true`. Otherwise the
                // cursor goes back and the word is read as a positional value, such as `on`.
                if (PeekIdentifier()) {
                    std::string key = Identifier();
                    if (Peek() == ':') {
                        ++i_;
                        SkipSpace();
                        keyed.emplace_back(key, Primary());
                        continue;
                    }
                    i_ = save;
                }
                // Primitives receive the positional values first and the keyed ones after a
                // marker, so the two kinds can't be mixed in the line either.
                if (!keyed.empty())
                    throw SyntaxError{"positional argument after keyed arguments"};
                positional.push_back(Primary());
            }
        }
        if (EqualsNoCase(name, "print")) {
            if (positional.size() != 1 || !keyed.empty())
                throw ArgCountError("print", 1, int(positional.size()));
            mprintf("%s\n", positional[0]->Print().c_str());
            return positional[0];
        }
        if (EqualsNoCase(name, kExportFile))
            return ExportFile(positional, keyed);
        // Keyed arguments are flattened behind the marker as name and value pairs: `3 quiet:true`
        // becomes four entries, namely 3, the marker, the name quiet and true.
        std::vector<Value*> args = positional;
        if (!keyed.empty()) {
            args.push_back(&keyarg_marker_value);
            for (auto& [key, value] : keyed) {
                args.push_back(Name_intern(key.c_str()));
                args.push_back(value);
            }
        }
        // Not null here: both callers pass only names that IsCallable accepted, and the two
        // built-in commands have returned above.
        const Primitive* p = Primitive::Find(name.c_str());
        Value* result = p->Apply(args.data(), int(args.size()));
        // A null result becomes undefined, so that RunScript and enclosing calls can use the value
        // without a null check.
        return result ? result : &undefined;
    }

    Value* Expression() {
        SkipSpace();
        return Primary();
    }

    // Reads one value, chosen by its first character. There are no operators, so a longer
    // expression has to be a call in parentheses.
    Value* Primary() {
        SkipSpace();
        char c = Peek();
        if (c == '"')
            return String_intern(StringLiteral().c_str());
        if (c == '$')
            return NodeReference();
        if (c == '#') {
            // An array needs its '(' directly after the '#'. Otherwise a name must follow, so
            // `#four` gives the name four.
            ++i_;
            if (Peek() == '(')
                return ArrayLiteral();
            if (!PeekIdentifier())
                throw SyntaxError{"expected a name after #"};
            return Name_intern(Identifier().c_str());
        }
        if (c == '(') {
            ++i_;
            SkipSpace();
            Value* v;
            // Parentheses hold either a call with its arguments or a single value. When the first
            // word isn't callable, the cursor returns to it and Primary reads it as a value.
            std::size_t save = i_;
            std::string name = PeekIdentifier() ? Identifier() : "";
            if (!name.empty() && IsCallable(name)) {
                v = Call(name, true);
            } else {
                i_ = save;
                v = Primary();
            }
            SkipSpace();
            if (Peek() != ')')
                throw SyntaxError{"expected )"};
            ++i_;
            return v;
        }
        if (c == '-' || c == '.' || std::isdigit(static_cast<unsigned char>(c)))
            return Number();
        if (PeekIdentifier()) {
            std::string word = Identifier();
            if (EqualsNoCase(word, "true") || EqualsNoCase(word, "on"))
                return &true_value;
            if (EqualsNoCase(word, "false") || EqualsNoCase(word, "off"))
                return &false_value;
            if (EqualsNoCase(word, "undefined"))
                return &undefined;
            if (EqualsNoCase(word, "sceneMaterials"))
                return SceneMaterial();
            // A primitive's name given as a bare argument ends here too, because only the start of
            // a statement or an opening parenthesis leads to a call.
            throw RuntimeError("No such variable or function:", Name_intern(word.c_str()));
        }
        throw SyntaxError{AtEnd() ? std::string("a value is missing")
                                  : "unexpected \"" + std::string(1, c) + "\""};
    }

    std::string StringLiteral() {
        ++i_; // opening quote
        std::string out;
        while (!AtEnd() && Peek() != '"') {
            char c = s_[i_++];
            if (c == '\\' && !AtEnd()) {
                char e = s_[i_++];
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                out += c;
            }
        }
        if (AtEnd())
            throw SyntaxError{"unterminated string"};
        ++i_;
        return out;
    }

    // strtod decides how far the number reaches, and the cursor moves by that length. A lone '-'
    // or '.' consumes nothing and is a syntax error.
    Value* Number() {
        const char* begin = s_.c_str() + i_;
        char* end = nullptr;
        double d = std::strtod(begin, &end);
        if (end == begin)
            throw SyntaxError{"expected a number"};
        std::string text(begin, std::size_t(end - begin));
        i_ += text.size();
        // 3 becomes an integer, 3.0 and 3e2 become floats. 3000000000 is beyond the 32-bit range
        // and also becomes a float, which avoids an overflowing conversion to int.
        if (text.find_first_of(".eE") == std::string::npos && d >= INT32_MIN && d <= INT32_MAX)
            return Integer_intern(int(d));
        return Float_intern(float(d));
    }

    // An unquoted name ends at the first character that isn't a letter, digit, '_' or '.', so
    // other names need the quoted form. An unknown node gives undefined, not an error.
    Value* NodeReference() {
        ++i_; // $
        std::string name;
        if (Peek() == '\'') {
            ++i_;
            while (!AtEnd() && Peek() != '\'')
                name += s_[i_++];
            if (AtEnd())
                throw SyntaxError{"unterminated node name"};
            ++i_;
        } else {
            while (!AtEnd() && (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '_' ||
                                Peek() == '.'))
                name += s_[i_++];
        }
        INode* node = nullptr;
        // Names are compared without case, and the first match in the scene's order wins when
        // several nodes share one.
        for (INode* n : scene_.Nodes())
            if (EqualsNoCase(n->GetName(), name)) {
                node = n;
                break;
            }
        return node ? MAXNode_intern(node) : &undefined;
    }

    Value* ArrayLiteral() {
        ++i_; // (
        Array* a = new_Array();
        SkipSpace();
        // The empty array is handled before the loop because the loop expects a value at each
        // turn. For the same reason a trailing comma, as in `#(1,)`, is a syntax error.
        if (Peek() == ')') {
            ++i_;
            return a;
        }
        while (true) {
            a->append(Primary());
            SkipSpace();
            if (Peek() == ',') {
                ++i_;
                continue;
            }
            if (Peek() == ')') {
                ++i_;
                return a;
            }
            throw SyntaxError{"expected , or ) in an array"};
        }
    }

    Value* SceneMaterial() {
        SkipSpace();
        if (Peek() != '[')
            throw SyntaxError{"expected [ after sceneMaterials"};
        ++i_;
        Value* key = Primary();
        SkipSpace();
        if (Peek() != ']')
            throw SyntaxError{"expected ]"};
        ++i_;
        MtlBaseLib& lib = scene_.materials;
        // Scripts count materials from 1, so index 1 is lib[0], while 0 or a number above Count()
        // gives undefined. A key that isn't an integer is compared with the material names as
        // text, ignoring case.
        if (key->is_integer()) {
            int index = key->to_int();
            return index >= 1 && index <= lib.Count() ? MAXMaterial_intern(lib[index - 1])
                                                      : &undefined;
        }
        for (int i = 0; i < lib.Count(); ++i)
            if (EqualsNoCase(lib[i]->GetName().str(), key->to_string()))
                return MAXMaterial_intern(lib[i]);
        return &undefined;
    }

    Scene& scene_;
    std::string s_;
    const ScriptHost* host_;
    // Index in s_ of the next unread character.
    std::size_t i_ = 0;
    // Set by Statement before the call runs. A call inside parentheses leaves it empty.
    std::string called_;
};

// Passes the listener's lines on and counts those that warn.
class WarningCounter : public CharStream {
public:
    // Takes the place of the current listener stream and hands it back on destruction, so nested
    // counters must be destroyed in reverse order. Copying is deleted because a copy's destructor
    // would also reset the stream.
    WarningCounter() : next_(ListenerOutput()) { SetListenerOutput(this); }
    ~WarningCounter() override { SetListenerOutput(next_); }
    WarningCounter(const WarningCounter&) = delete;
    WarningCounter& operator=(const WarningCounter&) = delete;

    // Text may arrive in pieces, so the state of the current line lasts between calls: "-- War"
    // followed by "ning: x" counts once, at the final g. The text itself is passed on unchanged.
    void puts(const char* text) override {
        for (const char* c = text; *c; ++c) {
            if (*c == '\n') {
                start_.clear();
                // Once a line has been counted it is left alone until its line break, so it can't
                // count twice.
                counted_ = false;
            } else if (!counted_ && start_.size() < kLongestStart) {
                start_ += *c;
                counted_ = IsWarning(start_);
                warnings_ += counted_ ? 1 : 0;
            }
        }
        next_->puts(text);
    }
    int Warnings() const { return warnings_; }

private:
    // Characters past this length can't complete either form, so no more of the line is stored.
    static constexpr std::size_t kLongestStart = 10; // "-- Warning"
    // "Warning..." or "-- Warning..." (a module's message shown by the listener).
    static bool IsWarning(const std::string& start) {
        return EqualsNoCase(start, "Warning") || EqualsNoCase(start, "-- Warning");
    }

    CharStream* next_;
    std::string start_; // the first characters of the current line
    bool counted_ = false;
    int warnings_ = 0;
};

// Looks for "export" anywhere in the name, ignoring case, so a command called GetExportPath would
// run on a copy of the scene as well.
bool IsExportCommand(const std::string& name) {
    std::string lower;
    for (char c : name)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("export") != std::string::npos;
}

// The name a statement starts with ("" when it starts otherwise).
std::string LeadingName(const std::string& code) {
    // For a blank line both indexes are npos, which keeps the loop from running and leads to the
    // empty result.
    std::size_t i = code.find_first_not_of(" \t");
    std::size_t end = i;
    while (end < code.size() &&
           (std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_'))
        ++end;
    return i == std::string::npos ? "" : code.substr(i, end - i);
}

// Export commands run on a copy of the scene, made current for them, so that what an exporter
// commits or edits (settings, lower-cased tags) never reaches the scene the script changes.
std::unique_ptr<Scene> CopyForExport(Scene& scene) {
    // The copy is a round trip through the document text, with the same directory given to writing
    // and reading. filePath is set by hand afterwards.
    std::string dir = std::filesystem::path(scene.filePath).parent_path().string();
    std::string error;
    std::unique_ptr<Scene> copy = ParseSceneDocument(SceneDocumentText(scene, dir), dir, &error);
    if (!copy)
        throw RuntimeError(("the scene could not be copied for the export: " + error).c_str());
    copy->filePath = scene.filePath;
    // This changes shared state: the caller has to make the original scene current again before
    // the copy is destroyed.
    copy->MakeCurrent();
    return copy;
}

// The line without its comment (a "--" outside strings).
std::string StripComment(const std::string& line) {
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Skips the escaped character, so that \" doesn't end the string and a "--" after it still
        // counts as part of the text.
        if (inString && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            inString = !inString;
        if (!inString && c == '-' && i + 1 < line.size() && line[i + 1] == '-')
            return line.substr(0, i);
    }
    return line;
}
} // namespace

bool RunScript(Scene& scene, const std::string& text, const std::string& name, std::string* error,
               const ScriptHost* host, ScriptReport* report) {
    WarningCounter counter;
    // Declared after the counter and therefore destroyed before it, while the count can still be
    // read. It adds to the report on every way out, so a report used for several runs keeps a
    // running total.
    struct CountOnExit {
        WarningCounter& counter;
        ScriptReport* report;
        ~CountOnExit() {
            if (report)
                report->warnings += counter.Warnings();
        }
    } countOnExit{counter, report};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Captures the line number by reference, so the message names the line reached, for example
    // "setup:2: Syntax error: expected )". The listener gets the message without the place.
    auto fail = [&](const std::string& message) {
        mprintf("-- %s\n", message.c_str());
        if (error)
            *error = name + ":" + std::to_string(number) + ": " + message;
        CollectValues();
        return false;
    };
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so reported numbers match the lines
        // of the script.
        ++number;
        // std::getline removes only the '\n', so scripts with CRLF line ends still carry a '\r'
        // here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string code = StripComment(line);
        if (code.find_first_not_of(" \t") == std::string::npos)
            continue;
        // Lives outside the try block so that the handlers and the end of the loop can run
        // CollectValues and make the original scene current while the copy still exists.
        std::unique_ptr<Scene> exportCopy;
        try {
            // Decided from the text alone, because the parser needs its scene before it has read
            // the command.
            if (IsExportCommand(LeadingName(code))) {
                exportCopy = CopyForExport(scene);
                if (host && host->prepareExport)
                    host->prepareExport(*exportCopy);
            }
            // Started after the copy is made, so the reported seconds cover the parsing and the
            // command but not the copying.
            auto start = std::chrono::steady_clock::now();
            LineParser parser(exportCopy ? *exportCopy : scene, code, host);
            Value* result = parser.Statement();
            std::string where = name + ":" + std::to_string(number);
            if (IsExportCommand(parser.Called()) && host && host->exportFinished)
                host->exportFinished(
                    where, parser.Called(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            // Only a boolean false counts as a failed export. Any other result, undefined
            // included, passes, and the script goes on in both cases.
            if (IsExportCommand(parser.Called()) && result->is_bool() && !result->to_bool()) {
                std::string failure = where + ": " + parser.Called() + " returned false";
                mprintf("-- %s\n", failure.c_str());
                if (report)
                    report->failedExports.push_back(failure);
            }
        } catch (const SyntaxError& e) {
            scene.MakeCurrent();
            return fail("Syntax error: " + e.text);
        } catch (const MAXScriptException& e) {
            scene.MakeCurrent();
            return fail(e.Message());
        }
        CollectValues();
        scene.MakeCurrent();
    }
    return true;
}
