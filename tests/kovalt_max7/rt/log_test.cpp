// The logger, its log file and callback, and the platform error reports.
#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/posix/posix_kovalt_windows.h"
#include "rt_test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace kovalt;
using kovalt_test::log_capture;

namespace {

// Gives each test a log file of its own, named after the running test, so a test can compare whole
// file contents. The logger is reached through free functions and keeps its file setting between
// calls, so TearDown has to switch the file off again.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Directory = std::filesystem::path(KOVALT_BINARY_DIR) / "test_output" / "log_test";
        std::filesystem::create_directories(Directory);
        FileName = (Directory /
                    (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                     ".log"))
                       .string();
        // An earlier run may have left this file behind, and the append test would then see its
        // text. Removing a file that does not exist is no error here.
        std::filesystem::remove(FileName);
    }
    // Runs even when an ASSERT ended the test early, so a later test does not go on writing to
    // this test's file.
    void TearDown() override { SetLogFile(nullptr, false); }

    // Reads the file from disk while the logger may still be using it, so the comparisons hold
    // only if a message has reached the file by the time Log returns. Binary mode keeps line ends
    // as they were written. A file that cannot be opened reads as no text.
    std::string FileContents() const {
        std::ifstream File(FileName, std::ios::binary);
        std::stringstream Text;
        Text << File.rdbuf();
        return Text.str();
    }

    std::filesystem::path Directory;
    std::string FileName;
};

TEST_F(LogTest, MessagesAreAppendedToTheLogFile) {
    {
        // The inner scope closes the stream, which flushes "old" to disk before the logger opens
        // the same file.
        std::ofstream Old(FileName);
        Old << "old\n";
    }
    ASSERT_TRUE(SetLogFile(FileName.c_str(), false)); // keeps what is there
    EXPECT_TRUE(IsLogging());
    EXPECT_STREQ(GetLogFileName(), FileName.c_str());
    Log(LogLevelWarning, LogCategoryExport, "%s(%d): first %s", "a.cpp", 12, "message");
    // The macro puts the file and line of the call in front of the text. Log adds nothing but the
    // newline: the "a.cpp(12)" of the first message comes from its own arguments.
    KOVALT_LOG_ERROR(LogCategoryMemory, "second %d", 2);
    // The __LINE__ - 2 below must land on the KOVALT_LOG_ERROR call, so adding or removing a line
    // between the two breaks the comparison.
    std::string Expected = "old\na.cpp(12): first message\n" + std::string(__FILE__) + "(" +
                           std::to_string(__LINE__ - 2) + "): second 2\n";
    EXPECT_EQ(FileContents(), Expected);

    ASSERT_TRUE(SetLogFile(FileName.c_str(), true)); // starts afresh
    Log(LogLevelError, LogCategoryExport, "third");
    EXPECT_EQ(FileContents(), "third\n");

    EXPECT_TRUE(SetLogFile(nullptr, false));
    // IsLogging turns false only when neither a file nor a callback is set, so this also relies on
    // no callback being installed here.
    EXPECT_FALSE(IsLogging());
    Log(LogLevelError, LogCategoryExport, "not written");
    EXPECT_EQ(FileContents(), "third\n");
    EXPECT_TRUE(SetLogFile("", false));
    EXPECT_FALSE(IsLogging());
}

TEST_F(LogTest, LevelZeroAndNoSinkFormatNothing) {
    ASSERT_TRUE(SetLogFile(FileName.c_str(), true));
    log_capture Capture;
    int Written = -1;
    // Formatting this text would make %n store 3 in Written. The -1 that stays shows that a
    // discarded message is dropped before it is formatted, although a file and a callback are both
    // set.
    Log(LogLevelDiscard, LogCategoryExport, "abc%n", &Written);
    EXPECT_EQ(Written, -1);
    EXPECT_TRUE(Capture.Messages.empty());
    EXPECT_EQ(FileContents(), "");

    SetLogFile(nullptr, false);
    // Capture is still alive here, so the callback is cleared by hand. With both sinks gone, even
    // an error-level message must skip formatting.
    SetLogCallback({nullptr, nullptr});
    EXPECT_FALSE(IsLogging());
    Log(LogLevelError, LogCategoryExport, "abc%n", &Written);
    EXPECT_EQ(Written, -1);
}

TEST_F(LogTest, CallbackGetsLevelCategoryTextAndUserData) {
    struct seen {
        int Level = 0, Category = 0;
        std::string Text;
        int Calls = 0;
    } Seen;
    // Seen is a local, so the previous callback goes back in before the checks. Otherwise a later
    // message would write through a dangling UserData pointer.
    kovalt_log_callback Saved = GetLogCallback();
    // A lambda that captures nothing converts to a plain function pointer, so its state has to
    // come in through UserData.
    SetLogCallback({[](int Level, int Category, const char* Message, void* UserData) {
                        auto* State = static_cast<seen*>(UserData);
                        State->Level = Level;
                        State->Category = Category;
                        // Copies the characters, so the checks after the call do not depend on how
                        // long the logger keeps its buffer.
                        State->Text = Message;
                        ++State->Calls;
                    },
                    &Seen});
    EXPECT_TRUE(IsLogging());
    EXPECT_EQ(GetLogCallback().UserData, &Seen);
    Log(LogLevelWarning, LogCategoryCurve, "%s has %d keys", "Bip01", 40);
    SetLogCallback(Saved);
    EXPECT_EQ(Seen.Calls, 1);
    // Plain numbers pin the values of LogLevelWarning and LogCategoryCurve, so renumbering either
    // constant fails here.
    EXPECT_EQ(Seen.Level, 2);
    EXPECT_EQ(Seen.Category, 45);
    EXPECT_EQ(Seen.Text, "Bip01 has 40 keys");
}

TEST_F(LogTest, LongMessageIsCutAndTheLineStillEnds) {
    ASSERT_TRUE(SetLogFile(FileName.c_str(), true));
    log_capture Capture;
    // Must stay longer than LogBufferSize, or nothing is cut and the expected lengths no longer
    // fit.
    std::string Long(40000, 'x');
    Log(LogLevelError, LogCategoryExport, "%s", Long.c_str());
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_EQ(Capture.Messages[0].Text.size(), size_t(LogBufferSize - 1));
    // One buffer byte goes to the terminating zero, which leaves LogBufferSize - 1 characters. The
    // newline comes on top of these in the file and is not part of the callback's text.
    EXPECT_EQ(FileContents(), std::string(LogBufferSize - 1, 'x') + "\n");
}

TEST_F(LogTest, FailingLogFileIsReportedToTheCallbackOnly) {
    // /dev/full opens and seeks but every write fails: the failure report must not recurse into
    // the file, and the message being delivered must reach the callback intact.
    ASSERT_TRUE(SetLogFile("/dev/full", false));
    log_capture Capture;
    Log(LogLevelError, LogCategoryExport, "export of %s failed", "hero");
    // One Log call yields two messages. The file is tried first, so its failure report arrives
    // ahead of the text that was being logged.
    ASSERT_EQ(Capture.Messages.size(), 2u);
    EXPECT_EQ(Capture.Messages[0].Level, 2);
    EXPECT_EQ(Capture.Messages[0].Category, 2);
    EXPECT_NE(Capture.Messages[0].Text.find("write failed with error \"No space left on device\""),
              std::string::npos)
        << Capture.Messages[0].Text;
    EXPECT_EQ(Capture.Messages[1].Text, "export of hero failed");
}

TEST_F(LogTest, UncreatableLogFileKeepsItsNameAndMessagesReachTheCallback) {
    // SetUp creates the directory but not this subfolder, so opening the file fails even in create
    // mode.
    std::string Missing = (Directory / "no such folder" / "x.log").string();
    EXPECT_FALSE(SetLogFile(Missing.c_str(), true));
    EXPECT_STREQ(GetLogFileName(), Missing.c_str());
    log_capture Capture;
    Log(LogLevelError, LogCategoryExport, "still delivered");
    // Capture starts after SetLogFile, so the open failure seen here comes from the Log call,
    // which tries the kept name again before it delivers the message.
    ASSERT_EQ(Capture.Messages.size(), 2u);
    EXPECT_NE(Capture.Messages[0].Text.find("open failed with error \"No such file or directory\""),
              std::string::npos);
    EXPECT_EQ(Capture.Messages[1].Text, "still delivered");
}

TEST_F(LogTest, LogFileNameIsBounded) {
    std::string Long(600, 'n');
    log_capture Capture;
    SetLogFile(Long.c_str(), false);
    // The name is cut to leave room for the terminating zero. The 600 characters above must stay
    // longer than LogFileNameSize for this to test anything.
    EXPECT_EQ(std::string(GetLogFileName()), std::string(LogFileNameSize - 1, 'n'));
    SetLogFile(nullptr, false);
    EXPECT_FALSE(Capture.Messages.empty()); // the overflow warning
}

TEST_F(LogTest, PlatformErrorTextLevelsAndUnknownCodes) {
    log_capture Capture;
    // An errno of zero means there is no error to report, so the call stays silent.
    errno = 0;
    LogPlatformError(true, "reader.cpp", 10, "ReadFile");
    EXPECT_TRUE(Capture.Messages.empty());

    errno = ENOENT;
    LogPlatformError(true, "reader.cpp", 10, "ReadFile");
    // Not an errno value the platform knows, so the fallback text is expected. The first argument
    // is false this time, which lowers the report from level 3 to level 2.
    errno = 98765;
    LogPlatformError(false, "writer.cpp", 20, "WriteFile");
    ASSERT_EQ(Capture.Messages.size(), 2u);
    EXPECT_EQ(Capture.Messages[0].Level, 3);
    EXPECT_EQ(Capture.Messages[0].Category, 2);
    // Only the end is compared, because the text starts with a prefix of the reporting code's own.
    // The length check comes first: the unsigned subtraction would wrap for a short text and
    // compare would throw.
    auto EndsWith = [](const std::string& Text, const std::string& Tail) {
        return Text.size() >= Tail.size() &&
               Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
    };
    EXPECT_TRUE(EndsWith(Capture.Messages[0].Text,
                         "): ReadFile failed with error \"No such file or directory\" at "
                         "reader.cpp(10)"))
        << Capture.Messages[0].Text;
    EXPECT_EQ(Capture.Messages[1].Level, 2);
    EXPECT_TRUE(
        EndsWith(Capture.Messages[1].Text,
                 "): WriteFile failed with error \"unknown win32 error\" at writer.cpp(20)"))
        << Capture.Messages[1].Text;
}

TEST_F(LogTest, SeekFileMovesAndReportsFailures) {
    {
        std::ofstream File(FileName, std::ios::binary);
        File << "0123456789";
    }
    int File = open(FileName.c_str(), O_RDONLY);
    ASSERT_GE(File, 0);
    EXPECT_EQ(SeekFile(File, 0, SeekFromEnd), 10);
    EXPECT_EQ(SeekFile(File, 3, SeekFromStart), 3);
    EXPECT_EQ(SeekFile(File, 2, SeekFromCurrent), 5);
    // This is 21474836480, far past the end of the ten-byte file, which seeking allows. Its low 32
    // bits are zero, so an offset cut to 32 bits would come back as 0.
    EXPECT_EQ(SeekFile(File, int64_t(5) << 32, SeekFromStart), int64_t(5) << 32);
    char Byte = 0;
    SeekFile(File, 7, SeekFromStart);
    // Each byte holds the digit of its own offset, so reading '7' proves that the descriptor
    // really moved and not just that the right number was returned.
    ASSERT_EQ(read(File, &Byte, 1), 1);
    EXPECT_EQ(Byte, '7');
    log_capture Capture;
    // A position before the start of the file is refused with EINVAL, and the -1 below is not a
    // valid descriptor and gives EBADF. Both return -1 and log one warning.
    EXPECT_EQ(SeekFile(File, -100, SeekFromStart), -1);
    close(File);
    EXPECT_EQ(SeekFile(-1, 0, SeekFromStart), -1);
    ASSERT_EQ(Capture.Messages.size(), 2u);
    EXPECT_EQ(Capture.Messages[0].Level, 2);
    EXPECT_NE(Capture.Messages[0].Text.find("SeekFile failed with error \"Invalid argument\""),
              std::string::npos);
    EXPECT_NE(Capture.Messages[1].Text.find("SeekFile failed with error \"Bad file descriptor\""),
              std::string::npos);
}

} // namespace
