/*
 * Implements scene nodes: the tree links, the transforms along it and the text properties a node
 * carries. A world matrix is built by walking up the parents and multiplying each local matrix,
 * and SetNodeTM runs that backwards to find the local one. Property reads and writes share one
 * search that yields offsets into the text, so a value can be cut out or replaced in place. Parent
 * and child links are plain pointers kept in both directions, so AttachChild and Detach must
 * change both sides together.
 */
#include "host/sdk/inode.h"

#include "host/sdk/material.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace {
// The result is a view into the caller's text and lasts only as long as that text. The casts
// matter because std::isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The line of the key: where its value starts and ends in the buffer.
struct PropLine {
    bool found = false;
    std::size_t valueStart = 0, valueEnd = 0;
};

// Lines without '=' are skipped, and the first '=' splits the line, so a value may contain more of
// them. For "Speed = 12 " and key "speed", '=' is at 6, the value starts at 7 and trims to offsets
// 8 to 10. An empty value is still found, with both offsets equal.
PropLine FindProp(const std::string& buffer, std::string_view key) {
    std::string_view wanted = Trim(key);
    std::size_t pos = 0;
    while (pos < buffer.size()) {
        std::size_t end = buffer.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = buffer.size();
        std::string_view line(buffer.data() + pos, end - pos);
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, eq)), wanted)) {
            std::size_t vs = pos + eq + 1, ve = end;
            while (vs < ve && std::isspace(static_cast<unsigned char>(buffer[vs])))
                ++vs;
            while (ve > vs && std::isspace(static_cast<unsigned char>(buffer[ve - 1])))
                --ve;
            return {true, vs, ve};
        }
        pos = end;
        // Steps over CR LF pairs and blank lines alike, so either line ending works.
        while (pos < buffer.size() && (buffer[pos] == '\r' || buffer[pos] == '\n'))
            ++pos;
    }
    return {};
}
} // namespace

INode::INode(const char* name, bool isRoot)
    : ReferenceTarget(BASENODE_CLASS_ID, Class_ID(0x1, 0)), name_(name), isRoot_(isRoot) {
    // The root has no controller, which makes GetNodeTM return a default matrix and SetNodeTM do
    // nothing.
    if (!isRoot)
        controller_ = std::make_unique<Control>();
}

INode::~INode() = default;

INode* INode::GetChildNode(int i) const {
    if (i < 0 || i >= NumberOfChildren())
        return nullptr;
    return children_[std::size_t(i)];
}

void INode::AttachChild(INode* child, int keepTM) {
    if (!child || child == this)
        return;
    // The world matrix must be read before Detach, while the old parent still counts. SetNodeTM
    // must run after parent_ is set, since it divides by the new parent's matrix. For pure moves,
    // a child at world x 15 put under a parent at x 20 gets local x -5.
    Matrix3 world = child->GetNodeTM(0);
    child->Detach();
    child->parent_ = this;
    children_.push_back(child);
    if (keepTM)
        child->SetNodeTM(0, world);
}

void INode::Detach() {
    if (parent_)
        std::erase(parent_->children_, this);
    parent_ = nullptr;
}

ObjectState INode::EvalWorldState(TimeValue t, BOOL) const {
    if (!object_)
        return ObjectState();
    return object_->Eval(t);
}

Matrix3 INode::GetNodeTM(TimeValue t, Interval* valid) const {
    // The result is claimed valid for the single time t only.
    if (valid)
        *valid = Interval(t, t);
    if (isRoot_ || !controller_)
        return Matrix3();
    Matrix3 local = controller_->GetLocalTM(t);
    return parent_ ? local * parent_->GetNodeTM(t) : local;
}

Matrix3 INode::GetParentTM(TimeValue t) const {
    return parent_ ? parent_->GetNodeTM(t) : Matrix3();
}

Matrix3 INode::GetObjectOffsetTM() const {
    return ComposeMatrix(offsetPos_, offsetRot_, offsetScale_);
}

// The offset is the leftmost factor, so it acts on the object's points first. GetNodeTM leaves it
// out, so children do not inherit it.
Matrix3 INode::GetObjectTM(TimeValue t, Interval* valid) const {
    return GetObjectOffsetTM() * GetNodeTM(t, valid);
}

Matrix3 INode::GetObjTMBeforeWSM(TimeValue t, Interval* valid) const {
    return GetObjectTM(t, valid);
}

Matrix3 INode::GetObjTMAfterWSM(TimeValue t, Interval* valid) const {
    return GetObjectTM(t, valid);
}

void INode::SetNodeTM(TimeValue t, const Matrix3& tm) {
    if (!controller_)
        return;
    // Solves tm = local * parent for the local matrix.
    controller_->SetLocalTM(tm * Inverse(GetParentTM(t)));
}

void INode::SetTarget(INode* target) {
    // The back link is cleared only if it still names this node, because another node may have
    // taken the same target since.
    if (target_ && target_->lookat_ == this)
        target_->lookat_ = nullptr;
    target_ = target;
    if (target)
        target->lookat_ = this;
}

BOOL INode::UserPropExists(const MSTR& key) const {
    return FindProp(userProps_.str(), key.str()).found;
}

BOOL INode::GetUserPropString(const MSTR& key, MSTR& value) const {
    PropLine line = FindProp(userProps_.str(), key.str());
    if (!line.found)
        return FALSE;
    value = MSTR(userProps_.str().substr(line.valueStart, line.valueEnd - line.valueStart));
    return TRUE;
}

BOOL INode::GetUserPropInt(const MSTR& key, int& value) const {
    MSTR text;
    if (!GetUserPropString(key, text))
        return FALSE;
    // The return value tells whether the key exists, not whether the text is a number: "12abc"
    // gives 12, and "abc" gives 0 with TRUE.
    value = int(std::strtol(text.data(), nullptr, 10));
    return TRUE;
}

BOOL INode::GetUserPropFloat(const MSTR& key, float& value) const {
    MSTR text;
    if (!GetUserPropString(key, text))
        return FALSE;
    value = std::strtof(text.data(), nullptr);
    return TRUE;
}

BOOL INode::GetUserPropBool(const MSTR& key, BOOL& value) const {
    MSTR text;
    if (!GetUserPropString(key, text))
        return FALSE;
    MSTR lower = text;
    lower.toLower();
    // A word in any letter case or a nonzero leading integer counts as true. "2" is true; "off"
    // and "0.5" both parse to 0 and are false.
    value = lower == "true" || lower == "yes" || lower == "on" ||
            std::strtol(text.data(), nullptr, 10) != 0;
    return TRUE;
}

void INode::SetUserPropString(const MSTR& key, const MSTR& value) {
    std::string buffer = userProps_.str();
    PropLine line = FindProp(buffer, key.str());
    if (line.found) {
        // Only the value's span changes, so the key's spelling, the spacing and the other lines
        // stay as written.
        buffer.replace(line.valueStart, line.valueEnd - line.valueStart, value.str());
    } else {
        // Without this line break the new key would run into the last line's value.
        if (!buffer.empty() && buffer.back() != '\n')
            buffer += "\r\n";
        buffer += std::string(Trim(key.str())) + " = " + value.str() + "\r\n";
    }
    userProps_ = MSTR(std::move(buffer));
}

void INode::SetUserPropInt(const MSTR& key, int value) {
    SetUserPropString(key, MSTR(std::to_string(value)));
}

void INode::SetUserPropFloat(const MSTR& key, float value) {
    MSTR text;
    // "%g" keeps six significant digits, so 0.1234567 is stored as 0.123457.
    text.printf("%g", double(value));
    SetUserPropString(key, text);
}

void INode::SetUserPropBool(const MSTR& key, BOOL value) {
    SetUserPropString(key, value ? "true" : "false");
}

// The indices must match NumRefs. A slot may hold null, as slot 0 does for the root.
ReferenceTarget* INode::GetReference(int i) {
    switch (i) {
    case 0:
        return controller_.get();
    case 1:
        return object_;
    case 2:
        return mtl_;
    default:
        return nullptr;
    }
}
