/*
 * Builds one skeleton container in memory and lets the kovalt runtime write it. The records point
 * into the caller's specs and the local vectors, which must all outlive the write. The data tree
 * is made first, then the builder; the file is finished only when both exist and the tree was
 * written.
 */
#include "skeleton_file.h"

#include "kovalt_max7/rt/kovalt_data_type_definitions.h"
#include "kovalt_max7/rt/kovalt_data_type_io.h"
#include "kovalt_max7/rt/kovalt_file_builder.h"
#include "kovalt_max7/rt/kovalt_file_format.h"

#include <filesystem>
#include <memory>

namespace drovik_test {

bool WriteSkeletonFile(const std::string& path, const std::vector<SkeletonSpec>& shapes) {
    using namespace kovalt;
    // Both vectors get their full size at once, because growing them later would move elements
    // that list already points to.
    std::vector<std::vector<bone>> bones(shapes.size());
    std::vector<skeleton> skeletons(shapes.size());
    std::vector<skeleton*> list;
    for (size_t s = 0; s < shapes.size(); ++s) {
        bones[s].resize(shapes[s].bones.size());
        for (size_t b = 0; b < bones[s].size(); ++b) {
            ResetObject(BoneType, &bones[s][b]);
            bones[s][b].Name = shapes[s].bones[b].c_str();
            // Bone 0 gets parent -1, bone 1 gets 0 and bone 2 gets 1: one chain.
            bones[s][b].ParentIndex = static_cast<int32_t>(b) - 1;
        }
        skeletons[s] = {shapes[s].name.c_str(),
                        {static_cast<int32_t>(bones[s].size()), bones[s].data()}};
        list.push_back(&skeletons[s]);
    }
    file_info root;
    ResetObject(FileInfoType, &root);
    root.FromFileName = "skeleton.scene";
    root.Skeletons = {static_cast<int32_t>(list.size()), list.data()};

    // A bare file name has no parent path, so the current folder stands in.
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = std::filesystem::current_path();
    kovalt_file_data_tree* tree = BeginFileDataTree(FileInfoType, &root, 6, 0);
    kovalt_file_builder* builder = BeginFile(8, ExporterTypeTag, folder.c_str(), "DrovikTest");
    bool ok = tree && builder && WriteFileDataTree(tree, builder);
    ok = ok && EndFileToPath(builder, path.c_str());
    if (!ok && builder)
        AbortFile(builder);
    EndFileDataTree(tree);
    return ok;
}

} // namespace drovik_test
