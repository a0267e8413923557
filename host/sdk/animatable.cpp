/*
 * Holds the ownership and lookup code behind scene items, along with the host's allocation,
 * message and assertion functions. An item keeps its blocks, attributes, chunks and note tracks in
 * unique_ptrs, so pointers handed over must not be deleted by the caller, and pointers handed out
 * are borrowed until the entry is removed or the item dies. Assertion reports pass through
 * HostMessage, which sends them to the installed sink or to stderr.
 */
#include "host/sdk/animatable.h"

#include "host/sdk/param_block.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
std::function<void(const char*)>& MessageSink() {
    // A function-local static is built on first use, so messages sent during static initialization
    // of other files find a valid sink.
    static std::function<void(const char*)> sink;
    return sink;
}
int assertionCount = 0;
} // namespace

void* MAX_malloc(std::size_t size) {
    // malloc(0) may return null; asking for one byte keeps null as a sign of failure alone.
    return std::malloc(size ? size : 1);
}
void MAX_free(void* block) {
    std::free(block);
}

void SetHostMessageSink(std::function<void(const char*)> sink) {
    MessageSink() = std::move(sink);
}

void HostMessage(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 2047 characters plus the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // The sink gets the text without a line end, which is added just for stderr.
    if (MessageSink())
        MessageSink()(buffer);
    else
        std::fprintf(stderr, "%s\n", buffer);
}

void assert1(int line, const char* file, const char* function, const char* expression) {
    // The report is counted and execution goes on; nothing is aborted.
    ++assertionCount;
    HostMessage("assertion report: %s(%d)%s%s%s%s", file ? file : "?", line, function ? " in " : "",
                function ? function : "", expression ? ": " : "", expression ? expression : "");
}

int HostAssertionCount() {
    return assertionCount;
}

Animatable::Animatable(SClass_ID superClass, Class_ID classID)
    : superClassID_(superClass), classID_(classID) {}

// Defined here because the header only forward-declares IParamBlock2, and unique_ptr needs the
// complete type to destroy it.
Animatable::~Animatable() = default;

void Animatable::GetClassName(MSTR& name) const {
    name.printf("Class(0x%lX, 0x%lX)", ClassID().PartA(), ClassID().PartB());
}

void* Animatable::GetInterface(ULONG) {
    return nullptr;
}
void Animatable::ReleaseInterface(ULONG, void*) {}
void* Animatable::GetInterface(Interface_ID) {
    return nullptr;
}
int Animatable::Execute(int, void*) {
    return 0;
}

IParamBlock2* Animatable::GetParamBlock(int i) const {
    if (i < 0 || i >= NumParamBlocks())
        return nullptr;
    return paramBlocks_[std::size_t(i)].get();
}

IParamBlock2* Animatable::AddParamBlock(const char* name) {
    // Growing the vector moves the unique_ptrs but not the blocks, so block pointers returned
    // earlier stay valid.
    paramBlocks_.push_back(std::make_unique<IParamBlock2>(name ? name : "Parameters"));
    return paramBlocks_.back().get();
}

ICustAttribContainer* Animatable::AllocCustAttribContainer() {
    if (!custAttribs_)
        custAttribs_ = std::make_unique<ICustAttribContainer>();
    return custAttribs_.get();
}

void Animatable::AddAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sub, DWORD length, void* data) {
    // Removing first keeps one chunk per key. The old chunk's destructor frees its data, so
    // pointers obtained for that key become invalid.
    RemoveAppDataChunk(cid, sid, sub);
    auto chunk = std::make_unique<AppDataChunk>();
    chunk->classID = cid;
    chunk->superClassID = sid;
    chunk->subID = sub;
    chunk->length = length;
    chunk->data = data;
    appData_.push_back(std::move(chunk));
}

AppDataChunk* Animatable::GetAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sub) const {
    for (const auto& c : appData_)
        if (c->classID == cid && c->superClassID == sid && c->subID == sub)
            return c.get();
    return nullptr;
}

BOOL Animatable::RemoveAppDataChunk(Class_ID cid, SClass_ID sid, DWORD sub) {
    auto it = std::find_if(appData_.begin(), appData_.end(), [&](const auto& c) {
        return c->classID == cid && c->superClassID == sid && c->subID == sub;
    });
    if (it == appData_.end())
        return FALSE;
    appData_.erase(it);
    return TRUE;
}

NoteTrack* Animatable::GetNoteTrack(int i) const {
    if (i < 0 || i >= NumNoteTracks())
        return nullptr;
    return noteTracks_[std::size_t(i)].get();
}

void Animatable::AddNoteTrack(NoteTrack* track) {
    noteTracks_.emplace_back(track);
}

void Animatable::DeleteNoteTrack(NoteTrack* track) {
    // Erasing deletes the track, so the caller's pointer dangles afterwards. A track that is not
    // in the list changes nothing.
    std::erase_if(noteTracks_, [&](const auto& t) { return t.get() == track; });
}

CustAttrib::CustAttrib(const char* name)
    : ReferenceTarget(CUST_ATTRIB_CLASS_ID, Class_ID(CUSTATTRIB_GENERIC_CLASS_ID, 0)), name_(name) {
}

CustAttrib* ICustAttribContainer::GetCustAttrib(int i) const {
    if (i < 0 || i >= GetNumCustAttribs())
        return nullptr;
    return attribs_[std::size_t(i)].get();
}

void ICustAttribContainer::AppendCustAttrib(CustAttrib* attrib) {
    attribs_.emplace_back(attrib);
}

void ICustAttribContainer::RemoveCustAttrib(int i) {
    // Later attributes move down one index, so a loop that removes while iterating should run
    // backwards.
    if (i >= 0 && i < GetNumCustAttribs())
        attribs_.erase(attribs_.begin() + i);
}

void NoteKeyTab::Append(NoteKey* key) {
    // upper_bound puts a new key behind those of equal time: adding 10 to 0, 10, 20 places it
    // third. The search relies on sorted keys, so changing the time of a stored key can break
    // later insertions.
    auto it = std::upper_bound(keys_.begin(), keys_.end(), key->time,
                               [](TimeValue t, const auto& k) { return t < k->time; });
    keys_.emplace(it, key);
}

DefNoteTrack::DefNoteTrack()
    : NoteTrack(NOTETRACK_CLASS_ID, Class_ID(NOTETRACK_DEFAULT_CLASS_ID, 0)) {}
