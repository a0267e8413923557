// Helpers shared by the MDB exporter's tests.
#pragma once

#include "drovik/Drov_MessageBox.h"
#include "drovik/MDB_File.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace drovik_test {

// The bytes an element writes.
inline std::vector<uint8_t> BytesOf(const MDB_Element& element) {
    FILE* stream = std::tmpfile();
    element.Write(stream);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(stream)));
    std::rewind(stream);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    bytes.resize(got);
    std::fclose(stream);
    return bytes;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream)
        return bytes;
    int c;
    while ((c = std::fgetc(stream)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(stream);
    return bytes;
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

struct CommandOutcome {
    int status;         // exit status; -1 when the command did not exit normally
    std::string output; // standard output and standard error
};

// Runs a shell command and collects what it prints.
inline CommandOutcome RunCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    CommandOutcome outcome{-1, ""};
    if (!pipe)
        return outcome;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        outcome.output.append(buffer, got);
    int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A fresh, empty folder removed again with the object.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& label) {
        path = std::filesystem::temp_directory_path() /
               ("drovik-" + label + "-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter()++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    std::filesystem::path path;

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
};

// Collects the message boxes shown while it lives.
struct BoxRecorder {
    BoxRecorder() {
        previous = Drov_SetBoxSink([this](const std::string& caption, const std::string& text) {
            boxes.push_back(caption + "|" + text);
        });
    }
    ~BoxRecorder() { Drov_SetBoxSink(previous); }
    std::vector<std::string> boxes;
    Drov_BoxSink previous;
};

} // namespace drovik_test
