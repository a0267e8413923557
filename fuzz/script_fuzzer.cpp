// Script files are text anyone can write: running one on a scene must stop at the first
// thing it cannot do with an error that says where, and never crash. Only the host's own
// calls are registered here (no exporter), so no script can touch files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/scene/scene.h"
#include "host/scene/script_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Scene Current;
    Current.MakeCurrent();
    std::string Error;
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    if (!RunScript(Current, Text, "fuzz", &Error) && Error.empty()) {
        std::fprintf(stderr, "a failed script gave no error\n");
        std::abort();
    }
    return 0;
}
