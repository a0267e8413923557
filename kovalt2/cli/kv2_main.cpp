// kv2: inspects and checks container files.
#include <iostream>

#include <CLI/CLI.hpp>

#include "kovalt2/cli/kv2_commands.h"
#include "kovalt2/cli/tool_command_line.h"
#include "kovalt2/lib/kovalt2.h"

int main(int argc, char** argv) {
    CLI::App app{"kv2: inspect and check Kovalt container files (.kv2)"};
    tool_cli::AddStandardFlags(app, "kv2");
    // Exactly one subcommand has to be given, which the dispatch at the end relies on.
    app.require_subcommand(1);

    // Shared by all subcommands as their FILE argument; since only one of them can run, they
    // cannot overwrite each other's value.
    std::string path;
    CLI::App* info = app.add_subcommand(
        "info",
        "Summary: header, sections, record counts, skeletons, meshes, textures, animations");
    info->add_option("FILE", path, "container file")->required();
    bool infoJson = false;
    info->add_flag("--json", infoJson, "print the summary as JSON");

    bool json = false;
    CLI::App* dump = app.add_subcommand("dump", "The whole record tree, member by member");
    dump->add_option("FILE", path, "container file")->required();
    dump->add_flag("--json", json, "write JSON instead of indented text");
    // Stays empty when --path is not given, which selects the whole tree.
    std::string recordPath;
    dump->add_option("--path", recordPath,
                     "only the record or member at this path from the root: member names and "
                     "element indices, e.g. Meshes/0/PrimaryVertexData");

    CLI::App* verify = app.add_subcommand(
        "verify", "Check everything; exit 0 when every check passes, 1 with one line per "
                  "failure, 2 when the file cannot be read");
    verify->add_option("FILE", path, "container file")->required();

    std::string gltfPath, animation = "all";
    // -1 means that no model was chosen. The check on --model rejects negative input, so a user
    // cannot type this value.
    int model = -1;
    CLI::App* toGltf = app.add_subcommand(
        "to-gltf", "Convert to glTF 2.0 (.glb, or .gltf with everything embedded) for any viewer: "
                   "skeletons, meshes, skins, materials, textures and animations, in metres "
                   "with Y up");
    toGltf->add_option("FILE", path, "container file")->required();
    toGltf->add_option("-o,--output", gltfPath, "the .glb or .gltf file to write")->required();
    toGltf->add_option("--model", model, "convert only model N (counting from 0)")
        ->check(CLI::NonNegativeNumber);
    toGltf
        ->add_option("--animation", animation,
                     "N to convert only animation N (from 0), all (the default) or none")
        ->check(CLI::IsMember({"all", "none"}) | CLI::NonNegativeNumber);

    // A negative result means carry on; zero or more is the exit code to finish with.
    if (int code = tool_cli::Parse(app, argc, argv); code >= 0) {
        return code;
    }

    // The commands report failures themselves.
    kovalt2::log_callback quiet{[](int32_t, int32_t, const char*, void*) {}, nullptr};
    KovaltSetLogCallback(&quiet);

    // Unties the C++ streams from stdio for faster output. Commands should then not mix printf
    // with std::cout, as the order of the two is no longer kept.
    std::ios::sync_with_stdio(false);
    if (info->parsed()) {
        return infoJson ? kv2::RunInfoJson(path, std::cout, std::cerr)
                        : kv2::RunInfo(path, std::cout, std::cerr);
    }
    if (toGltf->parsed()) {
        // Folds the option into one number: all becomes -1, none becomes -2, and "3" becomes
        // animation 3.
        int which = animation == "all" ? -1 : animation == "none" ? -2 : std::stoi(animation);
        return kv2::RunToGltf(path, gltfPath, model, which, std::cout, std::cerr);
    }
    if (dump->parsed()) {
        if (!recordPath.empty()) {
            return kv2::RunDumpPath(path, recordPath, json, std::cout, std::cerr);
        }
        return kv2::RunDump(path, json, std::cout, std::cerr);
    }
    // Only verify is left at this point, so it needs no test. A new subcommand has to be handled
    // above this line.
    return kv2::RunVerify(path, std::cout, std::cerr);
}
