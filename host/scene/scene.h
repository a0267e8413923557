// The scene model: owns every node, object, modifier, material and map of one open scene,
// with its time settings, units, file name and material library.
#pragma once

#include "host/sdk/animatable.h"
#include "host/sdk/inode.h"
#include "host/sdk/interface.h"
#include "host/sdk/material.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Scene : private IScene {
public:
    // The first scene made becomes the current one (what GetCOREInterface answers).
    Scene();
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void MakeCurrent();
    static Scene* Current();

    Interface& GetInterface() { return interface_; }
    ExpInterface& GetExpInterface() { return expInterface_; }
    INode* GetRootNode() { return &root_; }

    // A new node under `parent` (the root when null).
    INode* CreateNode(const char* name, INode* parent = nullptr);
    // Makes a scene item that the scene owns.
    template <class T, class... Args> T* Create(Args&&... args) {
        auto item = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = item.get();
        items_.push_back(std::move(item));
        return raw;
    }
    // Takes ownership of an item made elsewhere.
    void Adopt(Animatable* item) { items_.emplace_back(item); }
    // Every item the scene owns (nodes included), in creation order.
    std::vector<Animatable*> Items() const;

    // Every node but the root, parents before children, children in order.
    std::vector<INode*> Nodes();
    INode* FindNode(const char* name);
    int EnumTree(ITreeEnumProc* proc) override;

    Interval animRange{0, 100 * 160};
    int ticksPerFrame = 160;  // 30 frames per second
    double unitMeters = 0.01; // one scene unit is a centimetre
    TimeValue currentTime = 0;
    std::string filePath; // the scene document, empty for an unsaved scene
    // Keys of the document the schema does not know (JSON pointer, value as JSON text), kept
    // for saving, and a warning for each.
    std::vector<std::pair<std::string, std::string>> unknownDocumentKeys;
    std::vector<std::string> documentWarnings;
    MtlBaseLib materials;

private:
    INode root_{"Scene Root", true};
    std::vector<std::unique_ptr<Animatable>> items_;
    Interface interface_{*this};
    ExpInterface expInterface_;
};
