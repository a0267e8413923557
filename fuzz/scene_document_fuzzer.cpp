// Scene documents are the artists' own files, opened from anywhere: reading one must refuse
// whatever it cannot use with an error and never step outside the text, whatever its packed
// arrays, counts and indices claim. A document that loads must also write back as a
// document that loads again with the same nodes and saves to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/scene/scene.h"
#include "host/scene/scene_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    std::string Error;
    std::unique_ptr<Scene> Loaded = ParseSceneDocument(Text, "/nonexistent", &Error);
    if (!Loaded) {
        if (Error.empty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    const std::string Written = SceneDocumentText(*Loaded, "/nonexistent");
    std::unique_ptr<Scene> Again = ParseSceneDocument(Written, "/nonexistent", &Error);
    if (!Again || Again->Nodes().size() != Loaded->Nodes().size()) {
        std::fprintf(stderr, "the written document does not load back: %s\n", Error.c_str());
        std::abort();
    }
    // Saving what was saved changes nothing: no load and save loses or alters anything more.
    if (SceneDocumentText(*Again, "/nonexistent") != Written) {
        std::fprintf(stderr, "a saved document saves differently once loaded again\n");
        std::abort();
    }
    return 0;
}
