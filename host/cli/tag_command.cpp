// scenehost tag and scenehost tags: the MDB exporter's node tags (user properties), set and
// listed by the rules of its utility panel: the type keyword goes to "rhuntype" when the node
// has that key and to "type" otherwise, flags are 0 or 1, "skelfile" belongs to skin types,
// "flag" to hair and helm points, "chunks" to chunk types.
#include "host/cli/scenehost_commands.h"

#include "drovik/Drov_Tags.h"
#include "drovik/DrovikUtility.h"
#include "host/scene/scene_document.h"
#include "host/sdk/max.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Entries are lowercase because RunTag lowercases --type before using it. The list feeds the
// check, the error messages and the help text, so a new type needs adding only here unless it
// takes skelfile, flag or chunks.
const char* const kTypes[] = {
    "skin",    "rigid",    "rigidstatic", "chunk", "skinchunk", "tile",     "walk",
    "surface", "skeleton", "attach",      "light", "billboard", "particle", "grass",
    "flame",   "tree",     "hook",        "col2",  "col3",      "helm",     "hair"};
// The on/off flags of the panel's flags page.
const char* const kOnOffFlags[] = {"trans",   "alphablend", "addblend", "head",
                                   "nolight", "envmap",     "nocast",   "projtexture"};
// Every key a tag may live under, for listing and --clear.
const char* const kTagKeys[] = {"type",    "rhuntype", "skelfile",   "skel",       "flag",
                                "chunks",  "trans",    "alphablend", "addblend",   "head",
                                "nolight", "envmap",   "nocast",     "projtexture"};

// The array length is deduced, so a name added to a list shows up in messages and help without a
// count to update.
template <size_t N> std::string Joined(const char* const (&names)[N]) {
    std::string text;
    for (const char* n : names)
        text += (text.empty() ? "" : " ") + std::string(n);
    return text;
}

template <size_t N> bool OneOf(const char* const (&names)[N], const std::string& name) {
    for (const char* n : names)
        if (EqualsNoCase(n, name))
            return true;
    return false;
}

// Unlike OneOf, this and the two tests below compare exactly and expect a lowercased type. An
// empty type matches none of them, so --skelfile, flag=N and chunks=LIST need --type in the same
// command, even for a node that already has a type.
bool IsSkinType(const std::string& type) {
    return type == "skin" || type == "skinchunk";
}
bool IsChunkType(const std::string& type) {
    return type == "chunk" || type == "skinchunk";
}
bool IsPointType(const std::string& type) {
    return type == "hair" || type == "helm";
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Removes the lines of these keys from the node's user properties; other lines stay as written.
void RemoveKeys(INode* node) {
    MSTR buffer;
    node->GetUserPropBuffer(buffer);
    std::istringstream in(buffer.str());
    std::string line, kept;
    while (std::getline(in, line)) {
        std::string body = line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
        // For " type = skin" the key is trimmed to "type" and the line is dropped. A line without
        // "=" gives the whole line as key, but is kept by the test below even if it reads just
        // "type".
        std::size_t eq = body.find('=');
        std::string key = body.substr(0, eq);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        if (eq != std::string::npos && OneOf(kTagKeys, key))
            continue;
        // The original line is kept, not the trimmed body, so a carriage return at its end
        // survives.
        kept += line + "\n";
    }
    // The loop ends each kept line with a newline, even where the buffer had none at its end. For
    // "a=1\ntype=skin" it leaves "a=1\n", and the extra newline is taken off again here.
    if (!buffer.str().empty() && buffer.str().back() != '\n' && !kept.empty())
        kept.pop_back();
    node->SetUserPropBuffer(MSTR(kept));
}

struct TagOptions {
    std::string scene;
    std::vector<std::string> nodes;
    std::string type;
    std::string skelfile;
    std::vector<std::string> flags; // NAME=VALUE
    bool clear = false;
};

// One parsed --flag, ready to be written: the key is lowercase and the value is already in the
// form stored on the node.
struct FlagValue {
    std::string key;
    std::string value;
};

// Checks one --flag against the type; false after saying why.
bool ParseFlag(const std::string& text, const std::string& type, FlagValue* flag) {
    // Splits at the first "=", so a value may contain more of them. "trans", "=on" and "trans="
    // are all refused, which means the value is not empty further down.
    std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        std::cerr << "scenehost: --flag takes NAME=VALUE, not \"" << text << "\"\n";
        return false;
    }
    flag->key = Lower(text.substr(0, eq));
    std::string value = Lower(text.substr(eq + 1));
    // Both spellings end up as one stored form: "TRANS=On" gives key "trans" and value "1".
    if (OneOf(kOnOffFlags, flag->key)) {
        if (value != "on" && value != "off" && value != "1" && value != "0") {
            std::cerr << "scenehost: --flag " << flag->key << " takes on, off, 1 or 0\n";
            return false;
        }
        flag->value = value == "on" || value == "1" ? "1" : "0";
        return true;
    }
    if (flag->key == "flag" && IsPointType(type)) {
        // Looking for a non-digit is enough, as an empty value was refused above. The digits are
        // stored as text, so "007" stays "007" and no length can overflow.
        if (value.find_first_not_of("0123456789") != std::string::npos) {
            std::cerr << "scenehost: --flag flag takes a number (the hair or helm setting)\n";
            return false;
        }
        flag->value = value;
        return true;
    }
    if (flag->key == "chunks" && IsChunkType(type)) {
        // Taken from the original text, because the lowercased copy would change the case of names
        // in the list.
        flag->value = text.substr(eq + 1);
        return true;
    }
    // Reached by unknown names and also by "flag" or "chunks" on a type that does not take them,
    // hence the type in the message.
    std::cerr << "scenehost: --flag " << flag->key << ": not a flag of \"" << type
              << "\" nodes; flags are " << Joined(kOnOffFlags)
              << ", flag=N on hair and helm, chunks=LIST on chunk and skinchunk\n";
    return false;
}

// The tags of one node as "key = value" pairs, in the order of kTagKeys.
std::vector<std::pair<std::string, std::string>> TagsOf(INode* node) {
    std::vector<std::pair<std::string, std::string>> tags;
    for (const char* key : kTagKeys) {
        std::string value;
        if (Drov_GetUserProp(node, key, value))
            tags.emplace_back(key, value);
    }
    return tags;
}

// Gives, for example, "type = skin, skelfile = hero_root", or an empty string for a node without
// tags.
std::string TagText(INode* node) {
    std::string text;
    for (const auto& [key, value] : TagsOf(node))
        text += (text.empty() ? "" : ", ") + key + " = " + value;
    return text;
}

// Compares the whole document text with the one taken before the changes and skips the write when
// they are equal. RunTag must build its text with the same folder argument, or the two could
// differ without a tag having changed.
int SaveTagged(Scene& scene, const std::string& before) {
    std::string dir = fs::path(scene.filePath).parent_path().string();
    if (SceneDocumentText(scene, dir) == before) {
        std::cout << scene.filePath << " already had these tags\n";
        return kExitOk;
    }
    std::string error;
    if (!SaveSceneDocument(scene, scene.filePath, &error)) {
        std::cerr << "scenehost: the tags could not be saved: " << error << "\n";
        return kExitFailed;
    }
    std::cout << "saved the tags to " << scene.filePath << "\n";
    return kExitOk;
}

// Checks every argument and finds every node before changing the first one. A wrong flag or an
// unknown name therefore ends the command with nothing tagged and nothing saved.
int RunTag(const TagOptions& options) {
    std::string type = Lower(options.type);
    if (!options.clear && type.empty()) {
        std::cerr << "scenehost: tag needs --type (" << Joined(kTypes) << ") or --clear\n";
        return kExitUsage;
    }
    if (!type.empty() && !OneOf(kTypes, type)) {
        std::cerr << "scenehost: --type " << options.type << ": not a type; types are "
                  << Joined(kTypes) << "\n";
        return kExitUsage;
    }
    if (!options.skelfile.empty() && !IsSkinType(type)) {
        std::cerr << "scenehost: --skelfile belongs to skin and skinchunk nodes\n";
        return kExitUsage;
    }
    // Sized up front so that each result sits at the index of its --flag text. The flags are
    // parsed once, against the new type, and then applied to all the nodes.
    std::vector<FlagValue> flags(options.flags.size());
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (!ParseFlag(options.flags[i], type, &flags[i]))
            return kExitUsage;
    auto scene = LoadSceneForCommand(options.scene);
    if (!scene)
        return kExitUsage;
    std::vector<INode*> nodes;
    for (const std::string& name : options.nodes) {
        INode* node = scene->FindNode(name.c_str());
        if (!node) {
            std::cerr << "scenehost: the scene has no node named \"" << name << "\"\n";
            return kExitUsage;
        }
        nodes.push_back(node);
    }
    // Has to be taken before the loop below, since SaveTagged uses it to tell whether the tags
    // changed anything.
    std::string before =
        SceneDocumentText(*scene, fs::path(scene->filePath).parent_path().string());
    for (INode* node : nodes) {
        // Clearing comes first, or it would remove the tags set below. The removed keys include
        // "rhuntype", so a type given together with --clear is stored under "type".
        if (options.clear)
            RemoveKeys(node);
        if (!type.empty())
            Drov_SetUserProp(node, Drov_UserPropExists(node, "rhuntype") ? "rhuntype" : "type",
                             type);
        if (!options.skelfile.empty())
            Drov_SetUserProp(node, "skelfile", options.skelfile);
        for (const FlagValue& flag : flags)
            Drov_SetUserProp(node, flag.key.c_str(), flag.value);
        // Read back from the node, so the printed line also shows tags from earlier runs that this
        // command did not touch.
        std::string tags = TagText(node);
        std::cout << node->GetName() << ": " << (tags.empty() ? "no tags" : tags) << "\n";
    }
    return SaveTagged(*scene, before);
}

struct TagsOptions {
    std::string scene;
    bool json = false;
};

int RunTags(const TagsOptions& options) {
    auto scene = LoadSceneForCommand(options.scene);
    if (!scene)
        return kExitUsage;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::string> untyped;
    for (INode* node : scene->Nodes()) {
        auto tags = TagsOf(node);
        // Tested before untagged nodes are skipped, so they are counted as untyped too. A node
        // that has flags but no type can appear in both lists.
        if (GetRHUNType(node).empty())
            untyped.push_back(node->GetName());
        if (tags.empty())
            continue;
        nlohmann::ordered_json entry = {{"node", node->GetName()}};
        for (const auto& [key, value] : tags)
            entry[key] = value;
        list.push_back(entry);
        // Text is printed as the nodes are visited, whereas JSON waits until the end so that
        // standard output holds a single document.
        if (!options.json)
            std::cout << node->GetName() << ": " << TagText(node) << "\n";
    }
    if (options.json) {
        // With the default error handler dump() throws on text that is not valid UTF-8; "replace"
        // puts a substitute character there, so an odd node name does not stop the listing.
        std::cout << nlohmann::ordered_json{{"tagged", list}, {"untyped", untyped}}.dump(
                         2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
        return kExitOk;
    }
    if (list.empty())
        std::cout << "no node carries an export tag; add one with scenehost tag SCENE NODE "
                     "--type TYPE\n";
    if (!untyped.empty()) {
        std::cout << untyped.size() << " node" << (untyped.size() == 1 ? "" : "s")
                  << " without a type:";
        for (const std::string& name : untyped)
            std::cout << " " << name;
        std::cout << "\n";
    }
    return kExitOk;
}

} // namespace

ScenehostCommand AddTagCommand(CLI::App& app) {
    // CLI11 writes into these fields when it parses, after this function has returned. The
    // returned callback shares ownership of the options and so keeps them alive until the command
    // has run.
    auto options = std::make_shared<TagOptions>();
    CLI::App* tag = app.add_subcommand(
        "tag", "Set the MDB export tags of nodes (their user properties) and save the scene");
    tag->add_option("scene", options->scene, "A scene document")->required();
    tag->add_option("nodes", options->nodes, "The nodes to tag, by name")->required();
    tag->add_option("--type", options->type, "The node's type: " + Joined(kTypes));
    tag->add_option("--skelfile", options->skelfile,
                    "The skeleton file of a skin or skinchunk node (its name, found beside the "
                    "scene, e.g. hero_root)");
    tag->add_option("--flag", options->flags,
                    "NAME=VALUE, repeatable: " + Joined(kOnOffFlags) +
                        " take on/off; flag=N on hair and helm points; chunks=LIST on chunk "
                        "types");
    tag->add_flag("--clear", options->clear,
                  "Remove the nodes' export tags first (alone: remove them only)");
    return {tag, [options] { return RunTag(*options); }};
}

ScenehostCommand AddTagsCommand(CLI::App& app) {
    auto options = std::make_shared<TagsOptions>();
    CLI::App* tags =
        app.add_subcommand("tags", "List the MDB export tags of every node, and the untyped ones");
    tags->add_option("scene", options->scene, "A scene document")->required();
    tags->add_flag("--json", options->json, "Print JSON: {\"tagged\": [...], \"untyped\": [...]}");
    // Copying the shared pointer into the callback keeps the options alive past this function, as
    // in AddTagCommand.
    return {tags, [options] { return RunTags(*options); }};
}
