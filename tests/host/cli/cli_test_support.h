#pragma once
// Runs the tools of this build on copies of the example scene and of imported real models.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace cli_test {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A scratch folder of its own under the build folder, with a copy of the example scene.
class Workspace {
public:
    explicit Workspace(const std::string& name)
        : dir(fs::path(KOVALT_BINARY_DIR) / "test_tmp" / ("cli_" + name)) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(fs::path(KOVALT_SOURCE_DIR) / "examples", dir / "examples",
                 fs::copy_options::recursive);
    }
    fs::path Example() const { return dir / "examples" / "example.scene.json"; }

    // Runs a tool of this build in the workspace folder; scenehost gets the build's plug-ins.
    ToolRun Tool(const std::string& tool, const std::string& args) const {
        fs::path out = dir / ".out", err = dir / ".err";
        std::string command = "cd '" + dir.string() + "' && '" + KOVALT_BINARY_DIR + "/bin/" +
                              tool + "' " + args + " >'" + out.string() + "' 2>'" + err.string() +
                              "' </dev/null";
        ToolRun run;
        int status = std::system(command.c_str());
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }
    ToolRun Scenehost(const std::string& args) const { return Tool("scenehost", args); }

    // Imports a model of the installed test models into a scene document of the workspace.
    fs::path Import(const std::string& model, const std::string& name) const {
        fs::path scene = dir / (name + ".scene.json");
        ToolRun run = Scenehost("import '/usr/share/assimp/models/" + model + "' -o '" +
                                scene.string() + "'");
        return run.status == 0 ? scene : fs::path();
    }

    fs::path dir;
};

} // namespace cli_test
