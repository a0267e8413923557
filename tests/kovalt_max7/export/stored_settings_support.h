#pragma once
// Settings stored in the current scene the way a committed export leaves them.

#include "kovalt_max7/export/kovalt_export_ui.h"
#include "kovalt_max7/export/kovalt_tool_node_graph.h"
#include "kovalt_max7/export/max/max_kovalt_tool_interface.h"
#include "kovalt_max7/rt/kovalt_memory_arena.h"
#include "kovalt_max7/shared/kovalt_requester.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kovalt_test {

// Builds a File settings block from the defaults, lets Edit change it and stores it in the
// current scene.
inline void StoreFileSettings(const std::function<void(kovalt::kovalt_requester*)>& Edit) {
    using namespace kovalt;
    kovalt_memory_arena* Arena = NewArena();
    kovalt_requester* File = CreateFileSettings(Arena);
    Edit(File);
    std::vector<uint8_t> Block(size_t(RequesterByteSize(File)));
    WriteRequester(File, Block.data());
    max_tool_context* Context = create_max_tool_context(false);
    settings_handle* Handle = tool_open_scene_settings(Context, FileSettingsKind);
    tool_write_settings(Context, Handle, int32_t(Block.size()), Block.data());
    tool_close_settings(Context, Handle);
    destroy_max_tool_context(Context);
    FreeArena(Arena);
}

} // namespace kovalt_test
