// Settings blocks come from scene documents and from settings files people send each other:
// reading must stay inside the block whatever its counts claim.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_export_ui_tunneling.h"

using namespace kovalt;

namespace {

// A tree with every category and one item under the categories that have items.
kovalt_settings_node* BuildTree(kovalt_memory_arena* Arena) {
    kovalt_settings_node* Root =
        NewSettingsNode(Arena, nullptr, "Settings", CreateRootSettings(Arena));
    kovalt_requester* (*const Categories[])(kovalt_memory_arena*) = {
        CreateFileSettings, CreateTextureSettings, CreateMaterialSettings,
        CreateMeshSettings, CreateModelSettings,   CreateAnimationSettings};
    for (auto Create : Categories) {
        kovalt_settings_node* Category = NewSettingsNode(Arena, Root, "Category", Create(Arena));
        NewSettingsNode(Arena, Category, "Item", CloneRequester(Arena, Category->Requester));
    }
    return Root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    kovalt_memory_arena* Arena = NewArena();
    kovalt_settings_node* Root = BuildTree(Arena);
    ReadSettingsTree(Root, Data, int64_t(Size));
    ReadRequester(Root->FirstChild->Requester, Data, int64_t(Size));

    // The same bytes as a settings file on disk.
    char Path[] = "/tmp/kovalt-fuzz-settings-XXXXXX";
    int File = mkstemp(Path);
    if (File >= 0) {
        if (write(File, Data, Size) == ssize_t(Size)) {
            LoadSettingsFile(BuildTree(Arena), Path);
        }
        close(File);
        unlink(Path);
    }
    FreeArena(Arena);
    return 0;
}
