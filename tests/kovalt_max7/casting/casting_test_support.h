#pragma once
// Helpers of the casting tests: scratch folders, external image readers, log capture.

#include "tests/kovalt_max7/rt/rt_test_support.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace casting_test {

// A fresh folder for the running test (removed when the object goes away).
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
    std::filesystem::path Path;
};

struct command_run {
    int Code = -1;
    std::string Out; // standard output
    std::string Err; // standard error
};
// Runs a shell command line, capturing both output streams.
command_run RunCommand(const std::string& CommandLine);

// The file's pixels as RGBA8888, top row first, as ImageMagick reads them ("" on failure).
std::string ReadWithImageMagick(const std::string& File);
// The same through Pillow.
std::string ReadWithPillow(const std::string& File);
// tiff2rgba's rendering of a TIFF, read back through ImageMagick.
std::string ReadWithLibTIFF(const std::string& File);

} // namespace casting_test
