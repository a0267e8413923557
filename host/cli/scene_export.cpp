/*
 * Runs one export from choosing the exporter to the closing summary. The output's extension
 * selects the exporter, the interface is told about progress, and the exporter then writes the
 * file itself. Its return value is not enough for success: a regular file must also stand at the
 * output path. After that the file is read back for the summary, or a reason for the failure is
 * worked out.
 */
#include "host/cli/scene_export.h"

#include "host/cli/export_summary.h"
#include "host/cli/scenehost_commands.h"
#include "host/scene/plugin_registry.h"
#include "host/sdk/max.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What DoExport returns.
constexpr int kExportSucceeded = 1;
constexpr int kExportCancelled = 2;

// Why an export that reported failure wrote nothing, in the user's words where the cause can be
// seen from outside; otherwise the exporter's own messages above say it.
std::string FailureReason(const std::string& output, int result, const char* exporter) {
    // Made absolute first, so a bare "hero.kv2" is checked against the current folder and not an
    // empty path.
    fs::path folder = fs::absolute(output).parent_path();
    std::error_code error;
    // The folder is tested before the result code, because a missing or read-only folder tells the
    // user more than a general failure.
    if (!fs::is_directory(folder, error))
        return "the folder " + folder.string() + " does not exist";
    if (::access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder.string() + " cannot be written to";
    if (result == kExportCancelled)
        return "the export was cancelled";
    return std::string(exporter) + " reported a failure (see the messages above)";
}

} // namespace

void TellVerbosity(Interface& ip, Verbosity verbosity) {
    // Set in both directions, so a normal export after a quiet one turns progress on again.
    ip.SetExportOption("progress", verbosity != Verbosity::Quiet);
}

int ExportScene(Scene& scene, const PluginRegistry& registry, const ExportJob& job) {
    std::string ext = FileExtension(job.output);
    if (ext.empty()) {
        std::cerr << "scenehost: " << job.output
                  << ": the output needs an extension to pick the exporter\n";
        return kExitUsage;
    }
    int extIndex = 0;
    ClassDesc* desc = nullptr;
    // Also yields the class description, whose name is used in the messages after the exporter
    // itself is gone.
    std::unique_ptr<SceneExport> exporter = registry.CreateExporterFor(ext, &extIndex, &desc);
    if (!exporter) {
        std::cerr << "scenehost: no loaded exporter writes ." << ext << " files\n";
        return kExitUsage;
    }
    Interface& ip = scene.GetInterface();
    TellVerbosity(ip, job.verbosity);
    if (job.verbosity == Verbosity::Verbose)
        std::cerr << "scenehost: exporting " << job.output << " with " << desc->ClassName()
                  << (job.selectedOnly ? " (selection only)" : "") << "\n";
    auto start = std::chrono::steady_clock::now();
    // The fourth argument suppresses prompts, so it is the reverse of job.prompts.
    int result = exporter->DoExport(job.output.c_str(), &scene.GetExpInterface(), &ip,
                                    job.prompts ? FALSE : TRUE,
                                    job.selectedOnly ? SCENE_EXPORT_SELECTED : 0);
    // Destroyed before the clock is read and the file is checked, so its teardown counts in the
    // time and is finished by then.
    exporter.reset();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code error;
    bool written = fs::is_regular_file(job.output, error);
    if (result != kExportSucceeded || !written) {
        std::string reason =
            result == kExportSucceeded
                ? std::string(desc->ClassName()) + " reported success but wrote no file"
                : FailureReason(job.output, result, desc->ClassName());
        std::cerr << "scenehost: " << job.output << " was not written: " << reason << "\n";
        return kExitFailed;
    }
    std::cout << "exported " << job.output << " with " << desc->ClassName() << ": "
              << WrittenFileSummary(job.output);
    // The time completes the same line, as in " in 1.25 s".
    if (job.verbosity == Verbosity::Verbose) {
        char text[32];
        std::snprintf(text, sizeof text, " in %.2f s", seconds);
        std::cout << text;
    }
    std::cout << std::endl;
    return kExitOk;
}
