#include "host/sdk/safe_file_writer.h"
#include "tests/host/host_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using host_test::DeadPid;
using host_test::ReadFile;
using host_test::TempDir;

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

mode_t ModeOf(const fs::path& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int FilesIn(const fs::path& dir) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        count += entry.is_regular_file() || entry.is_symlink();
    return count;
}

} // namespace

// A replaced file keeps its permission bits; a new one gets the usual 0666 less the umask.
TEST(SafeFileWriter, ReplacedFilesKeepTheirPermissions) {
    fs::path dir = TempDir("safe_file_modes");
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0666), mode_t(0755)}) {
        fs::path file = dir / "kept.txt";
        WriteText(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        std::string error;
        ASSERT_TRUE(WriteFileSafely(file.string(), "new", LinkPolicy::WriteTarget, &error))
            << error;
        EXPECT_EQ(ReadFile(file), "new");
        EXPECT_EQ(ModeOf(file), mode) << std::oct << mode;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(WriteFileSafely((dir / "fresh.txt").string(), "x"));
    EXPECT_EQ(ModeOf(dir / "fresh.txt"), 0666 & ~mask);
    EXPECT_EQ(FilesIn(dir), 2);
}

// A name the user gave writes through its links; a name the program derives replaces a link
// planted there instead of writing the file it points to.
TEST(SafeFileWriter, LinksAreFollowedOrReplacedAsAsked) {
    fs::path dir = TempDir("safe_file_links");
    fs::create_directories(dir / "real");
    WriteText(dir / "real" / "doc.txt", "old");
    fs::create_symlink("real/doc.txt", dir / "link.txt");
    fs::create_symlink("link.txt", dir / "chain.txt");
    ASSERT_TRUE(WriteFileSafely((dir / "chain.txt").string(), "through"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(ReadFile(dir / "real" / "doc.txt"), "through");

    WriteText(dir / "victim.txt", "precious");
    fs::create_symlink("victim.txt", dir / "out.log");
    ASSERT_TRUE(WriteFileSafely((dir / "out.log").string(), "log", LinkPolicy::ReplaceLink));
    EXPECT_FALSE(fs::is_symlink(dir / "out.log"));
    EXPECT_EQ(ReadFile(dir / "out.log"), "log");
    EXPECT_EQ(ReadFile(dir / "victim.txt"), "precious");
}

// Nothing is left behind: not by a failed replace, not by an uncommitted writer, and the
// temporaries of runs that died are removed by the next write of the same file.
TEST(SafeFileWriter, FailuresAndDeadRunsLeaveNothingBehind) {
    fs::path dir = TempDir("safe_file_leftovers");
    fs::create_directories(dir / "blocked.txt" / "inside");
    std::string error;
    EXPECT_FALSE(
        WriteFileSafely((dir / "blocked.txt").string(), "x", LinkPolicy::WriteTarget, &error));
    EXPECT_NE(error.find("cannot replace the file"), std::string::npos) << error;
    EXPECT_FALSE(
        WriteFileSafely((dir / "no" / "such.txt").string(), "x", LinkPolicy::WriteTarget, &error));
    EXPECT_NE(error.find("cannot create a temporary file beside it"), std::string::npos) << error;
    {
        SafeFileWriter dropped((dir / "dropped.txt").string());
        ASSERT_TRUE(dropped.IsOpen());
        EXPECT_TRUE(dropped.Write("never"));
    }
    EXPECT_EQ(FilesIn(dir), 0);

    const std::string dead = ".out.txt." + std::to_string(DeadPid()) + ".a1b2c3";
    const std::string alive = ".out.txt." + std::to_string(::getppid()) + ".a1b2c3";
    const std::string other = ".other.txt." + std::to_string(DeadPid()) + ".a1b2c3";
    for (const std::string& name : {dead, alive, other})
        WriteText(dir / name, "part");
    EXPECT_EQ(SafeFileTemporaryPid(dead), std::stoi(dead.substr(9)));
    EXPECT_EQ(SafeFileTemporaryPid("notes.txt"), 0);
    ASSERT_TRUE(WriteFileSafely((dir / "out.txt").string(), "x"));
    EXPECT_FALSE(fs::exists(dir / dead));
    EXPECT_TRUE(fs::exists(dir / alive));
    EXPECT_TRUE(fs::exists(dir / other)); // another file's temporaries are its own business
}
