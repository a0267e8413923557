/*
 * Exports the host's scene to an MDB file, with an optional log and side files for trees and
 * particles. DoExport stores the request, calls RunExport and turns what it throws into an error
 * box and a result code. RunExport settles the options, has the scene enumerated into lists of
 * nodes and meshes, lets RunStages and WriteSpheres turn those into packets, then computes
 * offsets, writes and commits. The progress and log members point at objects that RunExport owns,
 * and the sphere list is shared through AutoMesh, so one export must finish before the next
 * starts.
 */
#include "drovik/Drovik.h"

#include "drovik/AutoMesh.h"
#include "drovik/Drov_EnumProc.h"
#include "drovik/Drov_Exceptions.h"
#include "drovik/Drov_Format.h"
#include "drovik/Drov_MDBPacket_BILL.h"
#include "drovik/Drov_MDBPacket_CHNK.h"
#include "drovik/Drov_MDBPacket_COL2.h"
#include "drovik/Drov_MDBPacket_COL3.h"
#include "drovik/Drov_MDBPacket_COLS.h"
#include "drovik/Drov_MDBPacket_FLAM.h"
#include "drovik/Drov_MDBPacket_GRSS.h"
#include "drovik/Drov_MDBPacket_HAIR.h"
#include "drovik/Drov_MDBPacket_HELM.h"
#include "drovik/Drov_MDBPacket_HOOK.h"
#include "drovik/Drov_MDBPacket_LITE.h"
#include "drovik/Drov_MDBPacket_PART.h"
#include "drovik/Drov_MDBPacket_RIGD.h"
#include "drovik/Drov_MDBPacket_SKCH.h"
#include "drovik/Drov_MDBPacket_SKIN.h"
#include "drovik/Drov_MDBPacket_TILE.h"
#include "drovik/Drov_MDBPacket_TREE.h"
#include "drovik/Drov_MDBPacket_WALK.h"
#include "drovik/Drov_MessageBox.h"
#include "drovik/Drov_OptionsDialog.h"
#include "drovik/Drov_Progress.h"
#include "drovik/Drov_Prompts.h"
#include "drovik/Drov_Tags.h"
#include "drovik/Drov_WindowModule.h"
#include "drovik/MDB_File.h"

#include "host/sdk/inode.h"
#include "kovalt2/lib/kovalt2.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

// ---- The exporter ----

namespace {

// A file of the export that could not be opened or written; shown in the error box.
struct FileFailure {
    std::string text;
};

FileFailure CannotOpen(const char* what, const std::string& path, const std::string& reason) {
    return FileFailure{
        Drov_Format("Could not open the %s %s: %s", what, path.c_str(), reason.c_str())};
}

// kovalt2's own messages are not the user's concern during an export.
void DiscardKovaltMessage(int32_t, int32_t, const char*, void*) {}

// The export's log is kept whatever becomes of the export: it tells what happened.
class LogCommit {
public:
    explicit LogCommit(LOG_File* file) : file(file) {}
    // Runs on each way out of RunExport once the log is open, a throw included. The result of
    // Commit is dropped, since raising an error while another one unwinds would end the program.
    ~LogCommit() {
        if (file)
            file->Commit();
    }
    // Disarms the destructor and hands the log back, so the caller can commit it once and check
    // the result.
    LOG_File* Release() { return std::exchange(file, nullptr); }

private:
    LOG_File* file;
};

// Earlier versions built the MDB as "NAME.PID.tmp" beside it; a run killed meanwhile left
// that behind. Removed once its process is gone.
void RemoveOldTemporaries(const std::string& output) {
    std::filesystem::path path(output);
    std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    std::string prefix = path.filename().string() + ".";
    // The callback gives the process id in a leftover's name, or 0 for an entry that is not one:
    // for hut.mdb, "hut.mdb.4321.tmp" gives 4321, while "hut.mdb.tmp" and "hut.mdb.x1.tmp" give 0.
    RemoveDeadRunLeftovers(folder, [&](std::string_view entry) {
        // The length test has to come first: it demands at least one character between prefix and
        // suffix, and keeps entry.size() - 4 from wrapping around on a short name.
        if (entry.size() <= prefix.size() + 4 || entry.substr(0, prefix.size()) != prefix ||
            entry.substr(entry.size() - 4) != ".tmp")
            return 0;
        std::string_view digits = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
        int pid = 0;
        for (char c : digits) {
            // Tested before the multiplication, so pid is at most 99999999 there and the result at
            // most 999999999, which fits a 32-bit int.
            if (c < '0' || c > '9' || pid > 99999999)
                return 0;
            pid = pid * 10 + (c - '0');
        }
        return pid;
    });
}

std::string SceneFolder(Interface* ip) {
    std::string path = ip ? ip->GetCurFilePath().str() : "";
    if (path.empty())
        return "";
    return std::filesystem::path(path).parent_path().string();
}

// Counts the nodes below `node` that carry a type tag, and those of them that are selected.
void CountTypedNodes(INode* node, int& typed, int& typedSelected) {
    // Only children are examined, so the scene root passed in first is not counted itself. The
    // recursion adds to the same two counters and also descends below untagged nodes.
    for (int i = 0; i < node->NumberOfChildren(); ++i) {
        INode* child = node->GetChildNode(i);
        if (!GetRHUNType(child).empty()) {
            ++typed;
            typedSelected += child->Selected() ? 1 : 0;
        }
        CountTypedNodes(child, typed, typedSelected);
    }
}

// What the user can do when nothing was found for export, said after the error line.
std::string NothingToExportHint(Interface* ip, bool selectedOnly) {
    int typed = 0, typedSelected = 0;
    if (ip && ip->GetRootNode())
        CountTypedNodes(ip->GetRootNode(), typed, typedSelected);
    if (typed == 0)
        return "No node carries a type tag (the user property \"type\"); add one in the "
               "utility panel or with: scenehost tag SCENE NODE --type skin|rigid|walk|col2|"
               "hook|...";
    // The arguments build the plural: 1 gives "1 other node does", 3 gives "3 other nodes do".
    // With typedSelected at 0, typed counts unselected nodes only, which makes "other" true.
    if (selectedOnly && typedSelected == 0)
        return Drov_Format("None of the selected nodes carries a type tag; %d other node%s do%s.",
                           typed, typed == 1 ? "" : "s", typed == 1 ? "es" : "");
    return Drov_Format("%d node%s a type tag, but none gave anything to export (the export "
                       "options may leave their kinds out).",
                       typed, typed == 1 ? " carries" : "s carry");
}

} // namespace

const char* Drovik::Ext(int n) {
    switch (n) {
    case 0:
        return "MDB";
    case 1:
        return "MDA";
    default:
        return "";
    }
}

const char* Drovik::LongDesc() {
    // Static, so that the returned pointer stays valid after the call.
    static std::string text = Drov_Format("Corvex Rhunvale Data File v.%d", 1647);
    return text.c_str();
}

BOOL Drovik::SupportsOptions(int ext, DWORD options) {
    if (ext < 0 || ext > 1)
        assert1(149, "Drovik");
    return options == SCENE_EXPORT_SELECTED;
}

int Drovik::ExportOptionCount() {
    return static_cast<int>(Drov_OptionsDialog::OptionNames().size());
}

const char* Drovik::ExportOptionName(int i) {
    // Filled on the first call and kept, because the returned pointer must outlive the call; an
    // index out of range gives null. The label and default getters below work the same way.
    static const std::vector<std::string> names = Drov_OptionsDialog::OptionNames();
    return i >= 0 && i < static_cast<int>(names.size()) ? names[i].c_str() : nullptr;
}

const char* Drovik::ExportOptionLabel(int i) {
    static const std::vector<std::string> labels = Drov_OptionsDialog::OptionLabels();
    return i >= 0 && i < static_cast<int>(labels.size()) ? labels[i].c_str() : nullptr;
}

const char* Drovik::ExportOptionDefault(int i) {
    static const std::vector<std::string> defaults = Drov_OptionsDialog::OptionDefaults();
    return i >= 0 && i < static_cast<int>(defaults.size()) ? defaults[i].c_str() : nullptr;
}

// Stores the request, runs the export and maps its outcome to the host's code: RunExport's own 1
// or 0, 2 for a cancel, and 0 for the other exceptions, since result is assigned only when
// RunExport returns.
int Drovik::DoExport(const char* name, ExpInterface* exportInterface, Interface* hostInterface,
                     BOOL suppress, DWORD options) {
    fileName = name ? name : "";
    ip = hostInterface;
    ei = exportInterface;
    suppressPrompts = suppress == 1;
    exportSelected = options == 1;
    int result = 0;
    // Made before the try block, so it is still in force while the handlers below show their
    // boxes; the former setting returns when DoExport ends.
    Drov_PromptScope prompts(!suppressPrompts);
    // Only a windowed host gets windows; elsewhere the run options stand for the dialog.
    if (!suppressPrompts && ip && ip->HasMainWindow())
        Drov_LoadWindows();
    try {
        result = RunExport();
    } catch (const FileFailure& failure) {
        Drov_ErrorBox(failure.text);
    } catch (const ErrWindows&) {
        Drov_ErrorBox(Drov_Format("Windows Error %u", static_cast<unsigned>(errno)));
    } catch (const ErrCancel& cancel) {
        Drov_ErrorBox(cancel.Message());
        // The one handler that changes the result, so the host can tell a cancel from a failure.
        result = 2;
    } catch (const jlist_ErrOutOfBounds&) {
        Drov_ErrorBox("jlist out of bounds!");
    } catch (const jlist_Err&) {
        Drov_ErrorBox("jlist error!");
    } catch (const DrovikException& failure) {
        failure.Report();
    } catch (...) {
        Drov_ErrorBox("Unhandled exception");
    }
    // The spheres belong to this export only.
    AutoMesh::GetSphereList().Clear();
    // The window and the log these pointed to were destroyed when RunExport returned or threw, so
    // the pointers must not outlive it.
    progress = nullptr;
    log = nullptr;
    return result;
}

int Drovik::RunExport() {
    if (!KovaltVersionsMatch_(2, 6, 0, 10))
        throw ErrKovalt("Kovalt Version Mismatch");
    // Static, so the address handed to the library stays valid after this function returns.
    static const kovalt2::log_callback kDiscard = {DiscardKovaltMessage, nullptr};
    KovaltSetLogCallback(&kDiscard);

    CStr base;
    // Keeps the name without folder and extension: out/hut.mdb gives hut, which later names the
    // side files hut.tree and hut.part.
    SplitFilename(CStr(fileName), nullptr, &base, nullptr);
    baseName = base.str();

    if (!suppressPrompts) {
        // The dialog gives 0 for Cancel; the throw becomes result 2 in DoExport, before the scene
        // is enumerated or a file is opened.
        if (RunOptionsDialog() <= 0)
            throw ErrCancel();
    } else {
        // Every kind and the log, unless the host's run options clear some of them; their
        // "cancel" presses Cancel here too, as it does where the dialog is not shown.
        Drov_OptionsDialog defaults(exportSelected);
        if (defaults.TakeHostOptions(ip))
            throw ErrCancel();
        TakeOptions(defaults.ReadBack());
    }

    // Cleared here as well as at the end of DoExport, so WriteSpheres sees the spheres of this
    // export alone. The two folders are set on AutoMesh before the enumeration starts.
    AutoMesh::GetSphereList().Clear();
    AutoMesh::SetSkeletonSearchFolder(SceneFolder(ip));
    AutoMesh::SetOutputFolder(std::filesystem::path(fileName).parent_path().string());

    // This function owns the window; the member only lends it to the stages. The constructor
    // throws when ip is null, so an export without a host interface ends here.
    auto progressWindow = std::make_unique<Drov_ProgressDialog>(ip);
    progress = progressWindow.get();
    progress->SetStage("Enumerating scene");
    auto scene = std::make_unique<Drov_EnumProc>(ip, this, progress);
    if (ei && ei->theScene)
        ei->theScene->EnumTree(scene.get());
    // Leaves before the log or the output is opened, so an MDB from an earlier export stays as it
    // is.
    if (scene->count == 0) {
        Drov_ErrorBox("Did find anything for export. Did not create file.\n" +
                      NothingToExportHint(ip, exportSelected));
        return 0;
    }

    // The log's name is derived from the output's: a link planted there is replaced, never
    // followed.
    std::unique_ptr<LOG_File> logFile;
    if (writeLog) {
        std::string logName = fileName + ".log";
        logFile = std::make_unique<LOG_File>();
        if (!logFile->OpenReplacing(logName, LinkPolicy::ReplaceLink))
            throw CannotOpen("log file", logName, logFile->GetError());
        log = logFile.get();
        WriteLogHead();
    }
    // Declared after logFile and therefore destroyed before it, so its Commit still acts on a live
    // object. Without a log it holds null and does nothing.
    LogCommit keepLog(logFile.get());

    // The file is built beside the output and replaces it only once complete.
    RemoveOldTemporaries(fileName);
    auto file = std::make_unique<MDB_File>();
    if (!file->OpenReplacing(fileName, LinkPolicy::WriteTarget))
        throw CannotOpen("MDB file", fileName, file->GetError());

    // Both calls add packets, so they have to come before the offsets are updated and the file is
    // written.
    RunStages(*scene, *file);
    WriteSpheres(*file);

    progress->SetStage("Writing MDB");
    file->UpdateOffsets();
    bool written = file->WriteElements();
    // Saved at once, because Close and the formatting below may overwrite errno. It supplies the
    // reason only when the file has no error text of its own.
    int writeErrno = errno;
    if (!written) {
        file->Close();
        throw FileFailure{Drov_Format("Could not write the MDB file %s: %s", fileName.c_str(),
                                      file->GetError().empty() ? std::strerror(writeErrno)
                                                               : file->GetError().c_str())};
    }
    if (!file->Commit())
        throw FileFailure{Drov_Format("Could not write the MDB file %s: %s", fileName.c_str(),
                                      file->GetError().c_str())};
    // Takes the log from keepLog to commit it here, where a failure can be reported. The MDB is
    // already committed by then, so a log error gives result 0 with the new MDB in place.
    if (LOG_File* kept = keepLog.Release(); kept && !kept->Commit())
        throw FileFailure{Drov_Format("Could not write the log file %s: %s",
                                      kept->GetPath().c_str(), kept->GetError().c_str())};
    return 1;
}

int Drovik::RunOptionsDialog() {
    Drov_OptionsDialog dialog(exportSelected);
    int result = Drov_RunOptionsDialog(dialog, ip);
    // The boxes are read back on Cancel too, but RunExport then throws before using them.
    TakeOptions(dialog.ReadBack());
    return result;
}

// Both the dialog and the run options end here. exportSelected is overwritten as well, so the
// choice made there outranks what the host passed to DoExport.
void Drovik::TakeOptions(const Drov_ExportOptions& options) {
    exportSelected = options.selected;
    exportSkins = options.skins;
    exportRigid = options.rigid;
    exportHooks = options.hooks;
    exportCollisions = options.collisions;
    exportHelms = options.helms;
    exportHair = options.hair;
    writeLog = options.log;
}

void Drovik::WriteLogHead() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16], clock[16];
    std::strftime(date, sizeof date, "%m/%d/%y", &local);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    log->printf("# %s %s\n", date, clock);
    log->printf("# %s \n", log->GetPath().c_str());
}

// ---- Stages ----

namespace {

using MeshPacketBuilder = std::function<MDB_Packet*(AutoMesh&, int)>;
using PacketLogger = std::function<void(const MDB_Packet&, FILE*)>;

// The log dump of a stage's packets, which are all of one type.
template <class Packet> void PrintPacketAs(const MDB_Packet& packet, FILE* out) {
    // The cast is unchecked, so the type named here has to be the one that the stage's builder
    // creates.
    static_cast<const Packet&>(packet).Print(out);
}

void LogFlatBillboard(const char* title, const MDB_FlatBillboardPacket& packet, FILE* log) {
    std::fprintf(log, "%s Billboard Name: %s\n", title, MDB_NameText(packet.name).c_str());
    std::fprintf(log, "  Pos:  %0.2f, %02.f, %0.2f\n", packet.position[0], packet.position[1],
                 packet.position[2]);
    std::fprintf(log, "  W x H: %0.2f x %0.2f\n", packet.width, packet.height);
}

void LogLight(const LITE_Packet& packet, FILE* log) {
    std::fprintf(log, "Light Name: %s\n", MDB_NameText(packet.name).c_str());
    std::fprintf(log, "  Pos:  %0.2f, %0.2f, %0.2f\n", packet.position[0], packet.position[1],
                 packet.position[2]);
    std::fprintf(log, "  Color:  %0.2f, %0.2f, %0.2f\n", packet.colour[0], packet.colour[1],
                 packet.colour[2]);
    std::fprintf(log, "  Range: %0.2f\n", packet.range);
}

// Runs one stage over a list of meshes: one packet per sub-mesh with geometry.
void MeshStage(Drov_ProgressDialog& progress, FILE* log, MDB_File& file, const char* label,
               jdeadlylist<AutoMesh>& meshes, const char* prefix, const MeshPacketBuilder& build,
               const PacketLogger& logPacket, bool logMesh) {
    progress.SetStage(label);
    for (int32_t m = 0; m < meshes.GetCount(); ++m) {
        AutoMesh& mesh = *meshes.Get(m);
        progress.SetLine2(prefix + std::string(mesh.GetNode()->GetName()));
        progress.SetLine3("");
        for (int32_t s = 0; s < mesh.GetSubMeshCount(); ++s) {
            const AutoMesh::SubMesh& subMesh = *mesh.GetSubMesh(s);
            // An empty sub-mesh gives no packet but keeps its index: of sub-meshes 0, 1 and 2 with
            // 1 empty, the builder gets 0 and 2.
            if (!subMesh.HasGeometry())
                continue;
            progress.SetLine3("sub mesh: " + subMesh.name);
            // Held by the smart pointer until it is handed to the file, so a logger that throws
            // does not leak the packet.
            std::unique_ptr<MDB_Packet> packet(build(mesh, s));
            if (log && logPacket)
                logPacket(*packet, log);
            file.AddPacket(packet.release());
        }
        // Once per mesh, after its packets, and also for a mesh whose sub-meshes were all empty.
        if (log && logMesh)
            mesh.Print(log);
    }
}

// Runs one stage over a list of nodes: one packet per node.
void NodeStage(Drov_ProgressDialog& progress, FILE* log, MDB_File& file, const char* label,
               jlist<INode>& nodes, const char* prefix,
               const std::function<MDB_Packet*(INode*)>& build, const PacketLogger& logPacket) {
    progress.SetStage(label);
    for (int32_t n = 0; n < nodes.GetCount(); ++n) {
        INode* node = nodes.Get(n);
        progress.SetLine2(prefix + std::string(node->GetName()));
        progress.SetLine3("");
        std::unique_ptr<MDB_Packet> packet(build(node));
        if (log && logPacket)
            logPacket(*packet, log);
        file.AddPacket(packet.release());
    }
}

// Placement records go to a side file in the current folder, one text line per node.
template <typename Record>
void SideFileStage(Drov_ProgressDialog& progress, const char* label, jlist<INode>& nodes,
                   const std::string& sideName) {
    // Without nodes no file is opened, so a side file left by an earlier export is neither emptied
    // nor replaced.
    if (nodes.GetCount() == 0)
        return;
    // A derived name in the current folder: a link planted there is replaced, not followed.
    Drov_File side;
    if (!side.OpenReplacing(sideName, LinkPolicy::ReplaceLink))
        throw CannotOpen("side file", sideName, side.GetError());
    progress.SetStage(label);
    for (int32_t n = 0; n < nodes.GetCount(); ++n) {
        INode* node = nodes.Get(n);
        progress.SetLine2("model: " + std::string(node->GetName()));
        progress.SetLine3("");
        Record(node).WriteLine(side.GetFILE());
    }
    // A throw while a record is made or written skips this, so a partial list is not committed.
    if (!side.Commit())
        throw FileFailure{Drov_Format("Could not write the side file %s: %s", sideName.c_str(),
                                      side.GetError().c_str())};
}

} // namespace

// Needs the progress member set. Packets are added and logged in the order of the calls below, so
// moving a stage changes both orders. A stage whose list is empty adds no packet.
void Drovik::RunStages(Drov_EnumProc& scene, MDB_File& file) {
    Drov_ProgressDialog& p = *progress;
    // Null without a log, which the stages take as the sign to print nothing.
    FILE* logStream = log ? log->GetFILE() : nullptr;

    MeshStage(
        p, logStream, file, "Processing RIGD data", scene.rigidMeshes,
        "model: ", [](AutoMesh& m, int s) { return new RIGD_Packet(m, s); }, nullptr, true);
    MeshStage(
        p, logStream, file, "Processing SKIN data", scene.skinMeshes,
        "model: ", [](AutoMesh& m, int s) { return new SKIN_Packet(m, s); }, nullptr, true);
    NodeStage(
        p, logStream, file, "Processing HOOK data", scene.hookNodes,
        "hook: ", [](INode* n) { return new HOOK_Packet(n); }, PrintPacketAs<HOOK_Packet>);
    NodeStage(
        p, logStream, file, "Processing HAIR data", scene.hairNodes,
        "hair: ", [](INode* n) { return new HAIR_Packet(n); }, PrintPacketAs<HAIR_Packet>);
    NodeStage(
        p, logStream, file, "Processing HELM data", scene.helmNodes,
        "helm: ", [](INode* n) { return new HELM_Packet(n); }, PrintPacketAs<HELM_Packet>);
    // Logs each packet and leaves out the mesh dump, the reverse of the RIGD and SKIN stages.
    MeshStage(
        p, logStream, file, "Processing WALK data", scene.walkMeshes,
        "model: ", [](AutoMesh& m, int s) { return new WALK_Packet(m, s); },
        PrintPacketAs<WALK_Packet>, false);
    MeshStage(
        p, logStream, file, "Processing replacement chunks", scene.chunkMeshes,
        "model: ", [](AutoMesh& m, int s) { return new CHNK_Packet(m, s); }, nullptr, true);
    MeshStage(
        p, logStream, file, "Processing Skin chunk data", scene.skinChunkMeshes,
        "model: ", [](AutoMesh& m, int s) { return new SKCH_Packet(m, s); }, nullptr, true);

    p.SetStage("Processing tiles");
    // Written ahead of the stage so that the heading and count stand above the packet dumps; they
    // appear even when there are no tiles.
    if (logStream) {
        std::fprintf(logStream, "## TILE packets\n");
        std::fprintf(logStream, "## %d tiles\n", scene.tileNodes.GetCount());
    }
    NodeStage(
        p, logStream, file, "Processing tiles", scene.tileNodes,
        "model: ", [](INode* n) { return new TILE_Packet(n); }, PrintPacketAs<TILE_Packet>);

    MeshStage(
        p, logStream, file, "Processing flame bilboards", scene.flameMeshes,
        "model: ", [](AutoMesh& m, int s) { return new FLAM_Packet(m, s); },
        [](const MDB_Packet& packet, FILE* out) {
            LogFlatBillboard("Flame", static_cast<const FLAM_Packet&>(packet), out);
        },
        true);
    MeshStage(
        p, logStream, file, "Processing grass bilboards", scene.grassMeshes,
        "model: ", [](AutoMesh& m, int s) { return new GRSS_Packet(m, s); },
        [](const MDB_Packet& packet, FILE* out) {
            LogFlatBillboard("Grass", static_cast<const GRSS_Packet&>(packet), out);
        },
        true);
    // Trees and particles add nothing to the MDB, and their stages get no log stream, so the log
    // does not list them.
    SideFileStage<TREE_Packet>(p, "Processing trees", scene.treeNodes, baseName + ".tree");
    SideFileStage<PART_Packet>(p, "Processing particles", scene.particleNodes, baseName + ".part");
    NodeStage(
        p, logStream, file, "Processing lights", scene.lightNodes,
        "model: ", [](INode* n) { return new LITE_Packet(n); },
        [](const MDB_Packet& packet, FILE* out) {
            LogLight(static_cast<const LITE_Packet&>(packet), out);
        });
    MeshStage(
        p, logStream, file, "Processing bilboards", scene.billboardMeshes,
        "Billboard: ", [](AutoMesh& m, int s) { return new BILL_Packet(m, s); },
        PrintPacketAs<BILL_Packet>, true);
    // Each collision packet takes its own sub-mesh.
    MeshStage(
        p, logStream, file, "Processing COL2 data", scene.col2Meshes,
        "model: ", [](AutoMesh& m, int s) { return new COL2_Packet(m, s); }, nullptr, true);
    MeshStage(
        p, logStream, file, "Processing COL3 data", scene.col3Meshes,
        "model: ", [](AutoMesh& m, int s) { return new COL3_Packet(m, s); }, nullptr, true);
}

// Adds one packet for the whole sphere list and none when it is empty. It runs after RunStages, so
// spheres added while packets were being built are included.
void Drovik::WriteSpheres(MDB_File& file) {
    jdeadlylist<CollisionSphere>& spheres = AutoMesh::GetSphereList();
    if (spheres.GetCount() == 0)
        return;
    // Built from the shared list itself, which DoExport clears only after the file has been
    // written.
    file.AddPacket(new COLS_Packet(spheres));
    if (!log)
        return;
    log->printf("\nWriting Sphere Collision List.\n");
    log->printf("\tNumber of Spheres: %i \n", spheres.GetCount());
    for (int32_t i = 0; i < spheres.GetCount(); ++i) {
        const CollisionSphere* sphere = spheres.Get(i);
        log->printf("\t\tSphere: %i, Bone Index: %i, Radius: %f\n", i, sphere->boneIndex,
                    sphere->radius);
    }
}
