/*
 * Gives the tests a private folder, a way to run outside programs, and readers for images and
 * models. The image readers all go through RunCommand and share one convention: an empty string
 * means failure, and whatever a failed command printed is dropped. LoadRealMesh calls Assimp
 * directly instead and merges the meshes of a file into one triangle list.
 */
#include "tests/kovalt_max7/casting/casting_test_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace casting_test {

scratch_folder::scratch_folder() {
    const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps parallel test runs apart. Parameterized tests have slashes in their
    // names, which would otherwise create nested folders.
    std::string Name = std::string("kovalt_casting_") + std::to_string(::getpid()) + "_" +
                       Test->test_suite_name() + "_" + Test->name();
    for (char& C : Name) {
        if (C == '/') {
            C = '_';
        }
    }
    Path = std::filesystem::temp_directory_path() / Name;
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
}

scratch_folder::~scratch_folder() {
    if (std::getenv("KOVALT_KEEP_SCRATCH")) { // to look at what a test wrote
        std::fprintf(stderr, "kept %s\n", Path.c_str());
        return;
    }
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
}

command_run RunCommand(const std::string& CommandLine) {
    // popen hands back only standard output, so standard error goes to a temporary file that is
    // read after the command ends.
    char ErrName[] = "/tmp/kovalt_casting_stderr_XXXXXX";
    int ErrFile = mkstemp(ErrName);
    command_run Run;
    if (ErrFile < 0) {
        return Run;
    }
    close(ErrFile);
    std::string Full = CommandLine + " 2>" + ErrName;
    FILE* Pipe = popen(Full.c_str(), "r");
    if (Pipe) {
        std::array<char, 65536> Buffer;
        size_t Count;
        while ((Count = fread(Buffer.data(), 1, Buffer.size(), Pipe)) > 0) {
            Run.Out.append(Buffer.data(), Count);
        }
        int Status = pclose(Pipe);
        // The code stays -1 when the command could not be started or was ended by a signal.
        Run.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }
    std::ifstream Err(ErrName, std::ios::binary);
    std::stringstream Text;
    Text << Err.rdbuf();
    Run.Err = Text.str();
    std::remove(ErrName);
    return Run;
}

namespace {
std::string Quoted(const std::string& Text) {
    return "'" + Text + "'";
}
std::string OutputOnSuccess(const command_run& Run) {
    return Run.Code == 0 ? Run.Out : std::string();
}
} // namespace

std::string ReadWithImageMagick(const std::string& File) {
    // The rgba:- output is bare samples without a header, so a W x H image gives exactly W * H * 4
    // bytes.
    return OutputOnSuccess(RunCommand("convert " + Quoted(File) + " -auto-orient -depth 8 rgba:-"));
}

std::string ReadWithPillow(const std::string& File) {
    return OutputOnSuccess(RunCommand(
        "/usr/bin/python3 -c 'import sys; from PIL import Image; "
        "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' " +
        Quoted(File)));
}

std::string ReadWithLibTIFF(const std::string& File) {
    std::string Rendered = File + ".rgba.tif";
    command_run Run = RunCommand("tiff2rgba " + Quoted(File) + " " + Quoted(Rendered));
    // Any text on standard error counts as failure, even with exit code 0.
    if (Run.Code != 0 || !Run.Err.empty()) {
        return std::string();
    }
    std::string Pixels = ReadWithImageMagick(Rendered);
    std::remove(Rendered.c_str());
    return Pixels;
}

} // namespace casting_test

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace casting_test {

real_mesh LoadRealMesh(const std::string& File) {
    real_mesh Mesh;
    const aiScene* Scene =
        aiImportFile(File.c_str(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    if (!Scene) {
        return Mesh;
    }
    for (unsigned M = 0; M < Scene->mNumMeshes; ++M) {
        const aiMesh* Part = Scene->mMeshes[M];
        // Indices restart at 0 in each Assimp mesh. If 100 vertices are already stored, index 3 of
        // the next mesh becomes 103.
        uint32_t Base = uint32_t(Mesh.Positions.size() / 3);
        for (unsigned V = 0; V < Part->mNumVertices; ++V) {
            Mesh.Positions.insert(Mesh.Positions.end(), {Part->mVertices[V].x, Part->mVertices[V].y,
                                                         Part->mVertices[V].z});
        }
        for (unsigned F = 0; F < Part->mNumFaces; ++F) {
            // Triangulation leaves points and lines as they are, so faces with fewer than three
            // indices are skipped.
            if (Part->mFaces[F].mNumIndices == 3) {
                for (int C = 0; C < 3; ++C) {
                    Mesh.Triangles.push_back(Base + Part->mFaces[F].mIndices[C]);
                }
            }
        }
    }
    aiReleaseImport(Scene);
    return Mesh;
}

std::string TestModel(const std::string& RelativePath) {
    return "/usr/share/assimp/models/" + RelativePath;
}

} // namespace casting_test
