// kv2 to-gltf: a container file as a glTF 2.0 document (.glb, or .gltf with the data
// embedded), for looking at an export in any viewer.
#include "kovalt2/cli/kv2_commands.h"
#include "kovalt2/gltf/gltf_convert.h"
#include "kovalt2/lib/kovalt2_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace kv2 {

namespace {

// Compares without regard to case, so OUT.GLB passes for .glb. The size check comes first because
// substr throws when its start lies past the end of the text.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           kovalt2::EqualsIgnoringCase(std::string_view(text).substr(text.size() - end.size()),
                                       end);
}

// The file a name the user gave stands for: a link is written through, so the link stays
// and its target gets the new contents.
std::string FollowLinks(const std::string& path) {
    std::filesystem::path resolved = path;
    std::error_code ec;
    // Forty links at most, so two links that point at each other end the loop instead of spinning
    // for ever. A dangling link is still followed, and the name it points to is where the new file
    // appears.
    for (int depth = 0; depth < 40 && std::filesystem::is_symlink(resolved, ec); ++depth) {
        std::filesystem::path target = std::filesystem::read_symlink(resolved, ec);
        if (ec) {
            break;
        }
        // A relative link target counts from the link's own directory: /a/link pointing to ../b/x
        // becomes /a/../b/x.
        resolved = target.is_absolute() ? target : resolved.parent_path() / target;
    }
    return resolved.string();
}

// Writes the bytes beside `path` under an exclusive temporary name (".NAME.PID.XXXXXX", so a
// leftover says which run left it) and renames them into place, keeping the permission bits
// of a file being replaced.
bool WriteFileAtomically(const std::string& userPath, const std::string& bytes,
                         std::string* error) {
    // rename would replace a link itself, so the links are resolved first. The temporary file then
    // goes into the real target's directory, since rename cannot cross file systems.
    const std::filesystem::path target = FollowLinks(userPath);
    const std::string path = target.string();
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + "." +
                                                   std::to_string(getpid()) + ".XXXXXX"))
                              .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat existing {};
    // mkostemp creates the file for its owner alone, so the mode is set explicitly: the old file's
    // bits, or 0666 less the umask, which gives 0644 under a umask of 022.
    mode_t mode = 0666;
    if (stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        // umask() reports the mask only by setting a new one, hence the second call that puts it
        // back.
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    size_t done = 0;
    bool ok = fchmod(fd, mode) == 0;
    // write may take just part of the bytes or be interrupted by a signal: done advances by what
    // was accepted, and EINTR tries again.
    while (ok && done < bytes.size()) {
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        ok = wrote > 0;
        done += ok ? size_t(wrote) : 0;
    }
    // The data is flushed before the rename, so that after a crash the final name does not stand
    // for a half-written file.
    ok = ok && fsync(fd) == 0;
    if (!ok) {
        *error = std::strerror(errno);
    }
    ok = close(fd) == 0 && ok;
    if (ok && rename(name.data(), path.c_str()) != 0) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(name.data());
    }
    return ok;
}

} // namespace

int RunToGltf(const std::string& path, const std::string& outPath, int model, int animation,
              std::ostream& out, std::ostream& err) {
    bool binary = EndsWith(outPath, ".glb");
    if (!binary && !EndsWith(outPath, ".gltf")) {
        err << "kv2: " << outPath << ": the output must end in .glb or .gltf\n";
        return 2;
    }
    kovalt2::LoadResult loaded = kovalt2::LoadFile(path);
    if (!loaded.Ok()) {
        err << "kv2: " << path << ": " << loaded.ErrorText() << "\n";
        return loaded.unreadable ? 2 : 1;
    }
    const kovalt2::file_info* info = loaded.file->FileInfo();
    if (!info) {
        err << "kv2: " << path << ": the root record is not a file_info; nothing to convert\n";
        return 1;
    }
    gltf_conversion conversion(*info);
    conversion.Options = {model, animation};
    std::string error;
    if (!ConvertToGltf(conversion, &error)) {
        err << "kv2: " << path << ": " << error << "\n";
        return 1;
    }
    for (const std::string& warning : conversion.Warnings) {
        err << "kv2: warning: " << warning << "\n";
    }
    std::ostringstream stream;
    tinygltf::TinyGLTF writer;
    // The last two flags are pretty-printing and binary: .gltf gets indented JSON, .glb the binary
    // container.
    if (!writer.WriteGltfSceneToStream(&conversion.Document.Model(), stream, !binary, binary)) {
        err << "kv2: " << outPath << ": the glTF document could not be written\n";
        return 1;
    }
    // The whole document is in memory by now, so a failed load, conversion or serialisation leaves
    // an existing output file as it was.
    if (!WriteFileAtomically(outPath, stream.str(), &error)) {
        err << "kv2: " << outPath << " was not written: " << error << "\n";
        return 1;
    }
    const tinygltf::Model& document = conversion.Document.Model();
    out << "wrote " << outPath << ": " << stream.str().size() << " bytes, "
        << document.meshes.size() << " meshes, " << document.skins.size() << " skins, "
        << document.materials.size() << " materials, " << document.textures.size() << " textures, "
        << document.animations.size() << " animations\n";
    return 0;
}

} // namespace kv2
