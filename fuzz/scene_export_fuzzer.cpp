// A scene document from anywhere, exported by both exporters in-process: no document may
// crash an exporter, overflow its arithmetic or make it run out of memory, and a file an
// export reports as written must load in the reader. Run it with a small memory limit, for
// instance -rss_limit_mb=2048 -malloc_limit_mb=1024, on the example and imported scenes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "drovik/Drovik.h"
#include "host/scene/scene.h"
#include "host/scene/scene_document.h"
#include "kovalt2/lib/kovalt2.h"
#include "kovalt_max7/export/max/kovalt_max_export.h"

namespace {

std::filesystem::path Scratch;

bool StartsWith(const std::string& Text, const std::string& Start) {
    return Text.compare(0, Start.size(), Start) == 0;
}

// The run moves to a scratch folder of its own (skel.log goes to the current folder): the
// corpus folders and files named on the command line are made absolute first, and crash inputs
// still land where the run was started.
void AnchorCommandLine(int* Argc, char*** Argv) {
    static std::vector<std::string> Arguments;
    static std::vector<char*> Pointers;
    const std::filesystem::path Start = std::filesystem::current_path();
    bool ArtifactPrefixGiven = false;
    for (int I = 0; I < *Argc; ++I) {
        std::string Argument = (*Argv)[I];
        if (I > 0 && !Argument.empty() && Argument[0] != '-') {
            Argument = (Start / Argument).string();
        }
        for (const char* Flag : {"-dict=", "-artifact_prefix=", "-exact_artifact_path="}) {
            if (StartsWith(Argument, Flag)) {
                Argument = Flag + (Start / Argument.substr(std::strlen(Flag))).string();
            }
        }
        ArtifactPrefixGiven = ArtifactPrefixGiven || StartsWith(Argument, "-artifact_prefix=");
        Arguments.push_back(Argument);
    }
    if (!ArtifactPrefixGiven) {
        Arguments.push_back("-artifact_prefix=" + Start.string() + "/");
    }
    for (std::string& Argument : Arguments) {
        Pointers.push_back(Argument.data());
    }
    Pointers.push_back(nullptr);
    *Argc = int(Arguments.size());
    *Argv = Pointers.data();
}

// The scratch folder goes when the run ends (after a crash it stays, with what was written).
void RemoveScratch() {
    std::error_code Error;
    std::filesystem::remove_all(Scratch, Error);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
    AnchorCommandLine(Argc, Argv);
    // Sampling budgets far below the fuzzer's memory limit, so that work too big to fit is
    // refused by the exporter's own check rather than by the limit.
    setenv("KOVALT_SAMPLE_BUDGET_MB", "64", 1);
    Scratch =
        std::filesystem::temp_directory_path() / ("fuzz_scene_export_" + std::to_string(getpid()));
    std::filesystem::create_directories(Scratch / "tmp");
    setenv("TMPDIR", (Scratch / "tmp").c_str(), 1);
    std::atexit(RemoveScratch);
    // skel.log goes to the current folder.
    if (chdir(Scratch.c_str()) != 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    std::string Error;
    // Relative file names resolve against the examples, where the seeds' textures and
    // skeleton files are.
    std::unique_ptr<Scene> Loaded =
        ParseSceneDocument(Text, std::string(KOVALT_SOURCE_DIR) + "/examples", &Error);
    if (!Loaded) {
        return 0;
    }
    Loaded->MakeCurrent();
    const std::string Container = (Scratch / "out.kv2").string();
    std::filesystem::remove(Container);
    if (kovalt::export_scene(Container.c_str(), false, false)) {
        kovalt2::File* Read = KovaltReadEntireFile(Container.c_str());
        if (!Read) {
            std::fprintf(stderr, "a written .kv2 file does not load: %s\n", KovaltGetLastError());
            std::abort();
        }
        KovaltFreeFile(Read);
    }
    Drovik Exporter;
    const std::string Model = (Scratch / "out.mdb").string();
    Exporter.DoExport(Model.c_str(), &Loaded->GetExpInterface(), &Loaded->GetInterface(), TRUE, 0);
    return 0;
}
