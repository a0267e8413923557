// Writes the example's reference skeleton as a container file:
//   make_skeleton_file OUT.kv2 SKELETON_NAME BONE:PARENT_INDEX...
#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_format.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace kovalt;
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_skeleton_file OUT.kv2 NAME BONE:PARENT...\n");
        return 2;
    }
    std::vector<std::string> names;
    std::vector<bone> bones(std::size_t(argc - 3));
    // Collects all the names before any c_str() is taken: growing the vector moves its strings and
    // could leave earlier pointers dangling.
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        // Splits at the last colon, so a bone name may hold colons itself: "a:b:0" gives the name
        // "a:b" and the parent 0.
        std::size_t colon = arg.rfind(':');
        names.push_back(arg.substr(0, colon));
    }
    for (std::size_t b = 0; b < bones.size(); ++b) {
        ResetObject(BoneType, &bones[b]);
        std::string arg = argv[b + 3];
        bones[b].Name = names[b].c_str();
        bones[b].ParentIndex = std::atoi(arg.substr(arg.rfind(':') + 1).c_str());
    }
    // Only points at the bones and names, which must outlive the writing of the tree.
    skeleton skel{argv[2], {static_cast<int32_t>(bones.size()), bones.data()}};
    skeleton* list[] = {&skel};
    file_info root;
    ResetObject(FileInfoType, &root);
    root.FromFileName = "example.scene.json";
    root.Skeletons = {1, list};
    // Made absolute first, because a bare file name such as "out.kv2" has an empty parent path.
    std::filesystem::path folder = std::filesystem::absolute(argv[1]).parent_path();
    kovalt_file_data_tree* tree = BeginFileDataTree(FileInfoType, &root, 6, 0);
    kovalt_file_builder* builder = BeginFile(8, ExporterTypeTag, folder.c_str(), "ExampleSkeleton");
    // Each step runs only if those before it succeeded; a builder left over after a failure is
    // aborted.
    bool ok = tree && builder && WriteFileDataTree(tree, builder);
    ok = ok && EndFileToPath(builder, argv[1]);
    if (!ok && builder)
        AbortFile(builder);
    EndFileDataTree(tree);
    if (!ok) {
        std::fprintf(stderr, "make_skeleton_file: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
