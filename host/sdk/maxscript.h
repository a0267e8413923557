// The host's script language as plug-ins see it: values, primitives (global functions that
// plug-ins register), the errors they raise and the listener's output stream.
//
// A primitive receives an array of values and its count. Keyed arguments follow the
// positional ones after the keyed-argument marker (`&keyarg_marker_value`) in (key, value)
// pairs; keys are Name values.
#pragma once

#include "host/sdk/cstr.h"
#include "host/sdk/max_types.h"

#include <memory>
#include <string>
#include <vector>

class INode;
class MtlBase;
class Mtl;
class Texmap;

class Value {
public:
    virtual ~Value() = default;
    virtual const char* TypeName() const = 0;
    // How the listener shows the value.
    virtual std::string Print() const = 0;

    virtual bool is_string() const { return false; }
    virtual bool is_number() const { return false; }
    virtual bool is_float() const { return false; }
    virtual bool is_integer() const { return false; }
    virtual bool is_bool() const { return false; }
    virtual bool is_name() const { return false; }
    virtual bool is_array() const { return false; }
    virtual bool is_node() const { return false; }
    virtual bool is_material() const { return false; }
    virtual bool is_texmap() const { return false; }
    virtual bool is_undefined() const { return false; }

    // Conversions; a value of another kind raises ConversionError.
    virtual const char* to_string() const;
    virtual float to_float() const;
    virtual int to_int() const;
    virtual BOOL to_bool() const;
    virtual INode* to_node() const;
    virtual MtlBase* to_mtlbase() const;
    virtual Mtl* to_mtl() const;
    virtual Texmap* to_texmap() const;
};

// Errors raised by primitives and the interpreter.
class MAXScriptException {
public:
    virtual ~MAXScriptException() = default;
    virtual std::string Message() const = 0;
};

class RuntimeError : public MAXScriptException {
public:
    explicit RuntimeError(const char* text, Value* value = nullptr);
    std::string Message() const override;
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::string value_;
};

class ArgCountError : public MAXScriptException {
public:
    ArgCountError(const char* function, int expected, int given);
    std::string Message() const override;
    int Expected() const { return expected_; }
    int Given() const { return given_; }

private:
    std::string function_;
    int expected_, given_;
};

class ConversionError : public MAXScriptException {
public:
    ConversionError(const Value* value, const char* to);
    std::string Message() const override;

private:
    std::string from_, to_;
};

class Undefined : public Value {
public:
    const char* TypeName() const override { return "UndefinedClass"; }
    std::string Print() const override { return "undefined"; }
    bool is_undefined() const override { return true; }
};

class Boolean : public Value {
public:
    explicit Boolean(bool v) : v_(v) {}
    const char* TypeName() const override { return "BooleanClass"; }
    std::string Print() const override { return v_ ? "true" : "false"; }
    bool is_bool() const override { return true; }
    BOOL to_bool() const override { return v_; }

private:
    bool v_;
};

class Integer : public Value {
public:
    explicit Integer(int v) : v_(v) {}
    const char* TypeName() const override { return "Integer"; }
    std::string Print() const override { return std::to_string(v_); }
    bool is_number() const override { return true; }
    bool is_integer() const override { return true; }
    float to_float() const override { return float(v_); }
    int to_int() const override { return v_; }

private:
    int v_;
};

class Float : public Value {
public:
    explicit Float(float v) : v_(v) {}
    const char* TypeName() const override { return "Float"; }
    std::string Print() const override;
    bool is_number() const override { return true; }
    bool is_float() const override { return true; }
    float to_float() const override { return v_; }
    int to_int() const override { return int(v_); }

private:
    float v_;
};

class String : public Value {
public:
    explicit String(std::string s) : s_(std::move(s)) {}
    const char* TypeName() const override { return "String"; }
    std::string Print() const override;
    bool is_string() const override { return true; }
    const char* to_string() const override { return s_.c_str(); }

private:
    std::string s_;
};

// A symbol: keys of keyed arguments (`name:value`) and #name literals.
class Name : public Value {
public:
    explicit Name(std::string s) : s_(std::move(s)) {}
    const char* TypeName() const override { return "Name"; }
    std::string Print() const override { return "#" + s_; }
    bool is_name() const override { return true; }
    const char* to_string() const override { return s_.c_str(); }

private:
    std::string s_;
};

class Array : public Value {
public:
    Array() = default;
    const char* TypeName() const override { return "Array"; }
    std::string Print() const override;
    bool is_array() const override { return true; }
    int size() const { return int(items_.size()); }
    Value* operator[](int i) const { return items_[std::size_t(i)]; }
    Value* append(Value* v);

private:
    std::vector<Value*> items_;
};

class MAXNode : public Value {
public:
    explicit MAXNode(INode* node) : node_(node) {}
    const char* TypeName() const override { return "MAXNode"; }
    std::string Print() const override;
    bool is_node() const override { return true; }
    INode* to_node() const override { return node_; }

private:
    INode* node_;
};

// A material or texture map.
class MAXMaterial : public Value {
public:
    explicit MAXMaterial(MtlBase* m) : m_(m) {}
    const char* TypeName() const override;
    std::string Print() const override;
    bool is_material() const override;
    bool is_texmap() const override;
    MtlBase* to_mtlbase() const override { return m_; }
    Mtl* to_mtl() const override;
    Texmap* to_texmap() const override;

private:
    MtlBase* m_;
};

class KeyargMarker : public Value {
public:
    const char* TypeName() const override { return "KeyargMarker"; }
    std::string Print() const override { return "&keyarg"; }
};

extern Boolean true_value;
extern Boolean false_value;
extern Undefined undefined;
extern KeyargMarker keyarg_marker_value;

inline Value* bool_result(bool b) {
    return b ? static_cast<Value*>(&true_value) : &false_value;
}

// Values made while a script runs live until the script's statement ends.
Value* Float_intern(float v);
Value* Integer_intern(int v);
Value* String_intern(const char* s);
Value* Name_intern(const char* s);
Array* new_Array();
Value* MAXNode_intern(INode* node);
Value* MAXMaterial_intern(MtlBase* m);
// Takes ownership of a value made with new.
Value* KeepValue(Value* v);
// Frees every value kept so far.
void CollectValues();

// A global function. Plug-ins define static Primitive objects; they register themselves
// when the library is loaded and unregister when it is unloaded.
using PrimitiveFunction = Value* (*)(Value** arguments, int count);

class Primitive {
public:
    Primitive(const char* name, PrimitiveFunction fn);
    ~Primitive();
    Primitive(const Primitive&) = delete;
    Primitive& operator=(const Primitive&) = delete;
    const char* Name() const { return name_.c_str(); }
    Value* Apply(Value** arguments, int count) const { return fn_(arguments, count); }
    // Case-insensitive lookup among the registered primitives.
    static const Primitive* Find(const char* name);
    static std::vector<const Primitive*> All();

private:
    std::string name_;
    PrimitiveFunction fn_;
};

// The listener's current output stream (standard output unless redirected).
class CharStream {
public:
    virtual ~CharStream() = default;
    virtual void puts(const char* text) = 0;
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
CharStream* ListenerOutput();
void SetListenerOutput(CharStream* stream); // null restores standard output
void mprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keyed-argument helpers: the index of the marker (count when absent).
int KeyargMarkerIndex(Value** arguments, int count);
