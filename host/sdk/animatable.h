// The base of every scene item: class identity, sub-interfaces, parameter blocks, custom
// attributes, app-data chunks and note tracks.
#pragma once

#include "host/sdk/cstr.h"
#include "host/sdk/max_types.h"

#include <memory>
#include <vector>

class IParamBlock2;
class ICustAttribContainer;
class NoteTrack;
class ReferenceTarget;

// Data that a plug-in stores on a scene item, keyed by its owner's class, super class and
// a sub-identifier. The chunk owns `data`, a block from MAX_malloc.
struct AppDataChunk {
    Class_ID classID;
    SClass_ID superClassID = 0;
    DWORD subID = 0;
    DWORD length = 0;
    void* data = nullptr;
    AppDataChunk() = default;
    AppDataChunk(const AppDataChunk&) = delete;
    AppDataChunk& operator=(const AppDataChunk&) = delete;
    ~AppDataChunk() { MAX_free(data); }
};

class Animatable {
public:
    Animatable(SClass_ID superClass, Class_ID classID);
    Animatable(const Animatable&) = delete;
    Animatable& operator=(const Animatable&) = delete;
    virtual ~Animatable();

    virtual Class_ID ClassID() const { return classID_; }
    virtual SClass_ID SuperClassID() const { return superClassID_; }
    // The class's display name (for listings).
    virtual void GetClassName(MSTR& name) const;
    // Releases an item that the caller owns (for instance an object made by a conversion).
    virtual void DeleteThis() { delete this; }

    // Sub-interfaces by number or by interface identifier; null when not offered.
    virtual void* GetInterface(ULONG id);
    virtual void ReleaseInterface(ULONG id, void* i);
    virtual void* GetInterface(Interface_ID id);
    // Command requests of plug-in classes that answer by code and argument.
    virtual int Execute(int command, void* argument);

    // References to other items, in reference order (null entries possible).
    virtual int NumRefs() { return 0; }
    virtual ReferenceTarget* GetReference(int) { return nullptr; }

    // Parameter blocks, owned by the item.
    int NumParamBlocks() const { return int(paramBlocks_.size()); }
    IParamBlock2* GetParamBlock(int i) const;
    IParamBlock2* AddParamBlock(const char* name = nullptr);

    // Custom attributes; the container exists once something asked for it to be made.
    ICustAttribContainer* GetCustAttribContainer() const { return custAttribs_.get(); }
    ICustAttribContainer* AllocCustAttribContainer();

    // App-data chunks. Adding a chunk takes ownership of `data` (from MAX_malloc) and
    // replaces a chunk of the same key.
    void AddAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sub, DWORD length, void* data);
    AppDataChunk* GetAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sub) const;
    BOOL RemoveAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sub);
    void ClearAllAppData() { appData_.clear(); }
    int NumAppDataChunks() const { return int(appData_.size()); }
    AppDataChunk* GetAppDataChunkByIndex(int i) const { return appData_[std::size_t(i)].get(); }

    // Note tracks, owned by the item.
    int NumNoteTracks() const { return int(noteTracks_.size()); }
    NoteTrack* GetNoteTrack(int i) const;
    void AddNoteTrack(NoteTrack* track);
    void DeleteNoteTrack(NoteTrack* track);

protected:
    void SetClassID(Class_ID cid) { classID_ = cid; }
    void SetSuperClassID(SClass_ID sid) { superClassID_ = sid; }

private:
    SClass_ID superClassID_;
    Class_ID classID_;
    std::vector<std::unique_ptr<IParamBlock2>> paramBlocks_;
    std::unique_ptr<ICustAttribContainer> custAttribs_;
    std::vector<std::unique_ptr<AppDataChunk>> appData_;
    std::vector<std::unique_ptr<NoteTrack>> noteTracks_;
};

// Items that others refer to: nodes, objects, materials, maps, controllers.
class ReferenceTarget : public Animatable {
public:
    using Animatable::Animatable;
};
using ReferenceMaker = ReferenceTarget;

// A custom attribute: a named set of parameter blocks attached to an item.
class CustAttrib : public ReferenceTarget {
public:
    explicit CustAttrib(const char* name = "Custom Attributes");
    const char* GetName() const { return name_.data(); }
    void SetName(const char* name) { name_ = name; }

private:
    MSTR name_;
};

class ICustAttribContainer {
public:
    int GetNumCustAttribs() const { return int(attribs_.size()); }
    CustAttrib* GetCustAttrib(int i) const;
    // Takes ownership.
    void AppendCustAttrib(CustAttrib* attrib);
    void RemoveCustAttrib(int i);

private:
    std::vector<std::unique_ptr<CustAttrib>> attribs_;
};

struct NoteKey {
    TimeValue time = 0;
    MSTR note;
    DWORD flags = 0;
    NoteKey() = default;
    NoteKey(TimeValue t, const MSTR& text, DWORD f = 0) : time(t), note(text), flags(f) {}
};

class NoteKeyTab {
public:
    int Count() const { return int(keys_.size()); }
    NoteKey* operator[](int i) const { return keys_[std::size_t(i)].get(); }
    // Keeps keys sorted by time; takes ownership.
    void Append(NoteKey* key);
    void Delete(int i) { keys_.erase(keys_.begin() + i); }

private:
    std::vector<std::unique_ptr<NoteKey>> keys_;
};

class NoteTrack : public ReferenceTarget {
public:
    using ReferenceTarget::ReferenceTarget;
};

// The default note track (class (0xFF, 0)): a list of text keys.
class DefNoteTrack : public NoteTrack {
public:
    DefNoteTrack();
    NoteKeyTab keys;
};
