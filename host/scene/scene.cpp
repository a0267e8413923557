/*
 * Keeps the pointer to the current scene and walks the node tree below the root. The constructor
 * claims currentScene only while it is null, and the destructor clears it only when it points to
 * the dying scene. CreateNode makes a node through Create, so the scene owns it, and links it
 * under a parent; Nodes and EnumTree then reach it by recursion from root_.
 */
#include "host/scene/scene.h"

#include <cstring>

namespace {
Scene* currentScene = nullptr;

int EnumNode(INode* node, ITreeEnumProc* proc) {
    int result = proc->callback(node);
    // An abort travels up through every level and makes EnumTree return 0, while
    // TREE_IGNORECHILDREN skips just this node's subtree, so its siblings are still visited.
    if (result == TREE_ABORT)
        return TREE_ABORT;
    if (result == TREE_IGNORECHILDREN)
        return TREE_CONTINUE;
    for (int i = 0; i < node->NumberOfChildren(); ++i)
        if (EnumNode(node->GetChildNode(i), proc) == TREE_ABORT)
            return TREE_ABORT;
    return TREE_CONTINUE;
}

void CollectNodes(INode* node, std::vector<INode*>& out) {
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        out.push_back(node->GetChildNode(i));
        CollectNodes(node->GetChildNode(i), out);
    }
}
} // namespace

Scene::Scene() {
    expInterface_.theScene = this;
    if (!currentScene)
        currentScene = this;
}

Scene::~Scene() {
    if (currentScene == this)
        currentScene = nullptr;
}

void Scene::MakeCurrent() {
    currentScene = this;
}

Scene* Scene::Current() {
    return currentScene;
}

INode* Scene::CreateNode(const char* name, INode* parent) {
    INode* node = Create<INode>(name);
    (parent ? parent : &root_)->AttachChild(node);
    return node;
}

std::vector<Animatable*> Scene::Items() const {
    std::vector<Animatable*> out;
    out.reserve(items_.size());
    for (const auto& i : items_)
        out.push_back(i.get());
    return out;
}

std::vector<INode*> Scene::Nodes() {
    std::vector<INode*> out;
    CollectNodes(&root_, out);
    return out;
}

INode* Scene::FindNode(const char* name) {
    for (INode* n : Nodes())
        if (std::strcmp(n->GetName(), name) == 0)
            return n;
    return nullptr;
}

int Scene::EnumTree(ITreeEnumProc* proc) {
    if (!proc)
        return 1;
    for (int i = 0; i < root_.NumberOfChildren(); ++i)
        if (EnumNode(root_.GetChildNode(i), proc) == TREE_ABORT)
            return 0;
    return 1;
}
