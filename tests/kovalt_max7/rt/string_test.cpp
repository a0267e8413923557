// String functions, number parsing and the bounded formatter.
#include "kovalt_max7/rt/kovalt_string.h"
#include "rt_test_support.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace kovalt;
using kovalt_test::log_capture;

namespace {

// Checks the text helpers: formatting into a bounded buffer, copying, comparing, searching and
// number parsing. Format passes its variable arguments to the formatter, checks that the returned
// count equals the length of the text written, and returns that text for comparison. The helpers
// are mostly tested by direct calls with edge values such as null, empty and just too long. Where
// a call logs or allocates, a log capture or an allocation marker is set up first.
std::string Format(const char* FormatText, ...) {
    char Buffer[512];
    va_list Arguments;
    va_start(Arguments, FormatText);
    int Count = FormatStringArgs(sizeof(Buffer), Buffer, FormatText, Arguments);
    va_end(Arguments);
    EXPECT_EQ(Count, StringLength(Buffer));
    return Buffer;
}

TEST(FormatTest, Conversions) {
    // Starts at a value %n cannot store here, so the check after the loop proves that it was
    // written.
    int Written = -1;
    // The Format calls run while this list is built. Expected texts fix the formatter's own rules:
    // digits are cut and not rounded, a width adds no padding, %.0f keeps its point, %l takes a
    // length and then a pointer, and * uses up an argument.
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {Format("%5.2f", 3.14159), "3.14"},
        {Format("%f", 0.0), "0.000000"},
        {Format("%f", -2.5), "-2.500000"},
        {Format("%f", 123.456), "123.456000"},
        {Format("%.3f", 0.5), "0.500"},
        {Format("%.0f", 2.5), "2."},
        {Format("%.2f", 2.675), "2.67"}, // no rounding of the last digit
        {Format("%f", 1e10), "10000000000.000000"},
        {Format("%f", INFINITY), "(infinity)"},
        {Format("%f", -INFINITY), "(snan)"},
        {Format("%f", NAN), "(qnan)"},
        {Format("%x %X", 255, 255), "ff FF"},
        {Format("%d", -7), "-7"},
        {Format("%i|%d", 0, INT_MIN), "0|-2147483648"},
        {Format("%u", 4294967295u), "4294967295"},
        {Format("%o", 8), "10"},
        {Format("%%"), "%"},
        {Format("100%q"), "100q"},
        {Format("%c%c", 'o', 'k'), "ok"},
        {Format("[%s]", static_cast<const char*>(nullptr)), "[]"},
        {Format("%s-%s", "Bone", "01"), "Bone-01"},
        {Format("%l|%l", 3, "abcdef", 10, "ab"), "abc|ab"},
        {Format("%e%g%E%G%C%S%d", 7), "7"}, // consume nothing
        {Format("%*d", 5, 42), "42"},
        {Format("%-08d|%+d|% d|%#x", 42, 3, 4, 10), "42|3|4|a"},
        {Format("%zd", int64_t(-5000000000)), "-5000000000"},
        {Format("%zu %zx", size_t(1) << 40, int64_t(0x123456789ab)), "1099511627776 123456789ab"},
        {Format("0x%p", reinterpret_cast<void*>(uintptr_t(0x7f12345678ab))), "0x7f12345678ab"},
        {Format("abc%n.", &Written), "abc."},
        {Format("end%"), "end"},
    };
    for (const auto& [Actual, Expected] : Cases) {
        EXPECT_EQ(Actual, Expected);
    }
    // "abc" stands before the %n, so three characters had been written at that point.
    EXPECT_EQ(Written, 3);
}

TEST(FormatTest, OutputIsBoundedAndTerminated) {
    char Buffer[16];
    // The size counts the terminator, so 8 leaves room for 7 characters; the result is the length
    // written, not the length wanted.
    EXPECT_EQ(FormatString(8, Buffer, "%s", "0123456789"), 7);
    EXPECT_STREQ(Buffer, "0123456");
    // Numbers are cut like strings: "1.000000" becomes "1.00" in 5 bytes.
    EXPECT_EQ(FormatString(5, Buffer, "%f", 1.0), 4);
    EXPECT_STREQ(Buffer, "1.00");
    // One byte holds the terminator alone.
    EXPECT_EQ(FormatString(1, Buffer, "abc"), 0);
    EXPECT_STREQ(Buffer, "");
    Buffer[0] = 'z';
    // With size 0 not even a terminator may be written, so the 'z' has to survive.
    EXPECT_EQ(FormatString(0, Buffer, "abc"), 0);
    EXPECT_EQ(Buffer[0], 'z');
}

TEST(StringTest, LengthCopyAndClone) {
    EXPECT_EQ(StringLength(nullptr), 0);
    EXPECT_EQ(StringLength("Bip01"), 5);
    char Dest[16];
    // The source comes first here, while CopyStringBounded takes the destination first. The result
    // leaves out the terminator.
    EXPECT_EQ(CopyString("mesh", Dest), 5);
    EXPECT_STREQ(Dest, "mesh");
    void* Marker = PlaceAllocationMarker();
    char* Clone = CloneString("Bip01 Head");
    EXPECT_STREQ(Clone, "Bip01 Head");
    EXPECT_TRUE(IsLiveAllocation(Clone));
    // The clone belongs to the caller and must be freed before the marker is checked, or it would
    // count as unfreed.
    KOVALT_DEALLOCATE(Clone);
    EXPECT_EQ(CloneString(nullptr), nullptr);
    EXPECT_TRUE(ReportUnfreedSinceMarker(Marker));
}

TEST(StringTest, BoundedCopyCutsAndWarns) {
    char Dest[4];
    log_capture Capture;
    // Three characters and the terminator fill the 4 bytes exactly, which is still a full copy and
    // logs nothing.
    EXPECT_TRUE(CopyStringBounded(Dest, 4, "abc"));
    EXPECT_STREQ(Dest, "abc");
    EXPECT_TRUE(Capture.Messages.empty());
    // A null source counts as empty text: the old content is cleared and the call succeeds.
    EXPECT_TRUE(CopyStringBounded(Dest, 4, nullptr));
    EXPECT_STREQ(Dest, "");

    // Four characters need 5 bytes, so one is dropped, the result is still terminated, and false
    // goes with a single warning.
    EXPECT_FALSE(CopyStringBounded(Dest, 4, "abcd"));
    EXPECT_STREQ(Dest, "abc");
    ASSERT_EQ(Capture.Messages.size(), 1u);
    EXPECT_EQ(Capture.Messages[0].Level, 2);
    EXPECT_EQ(Capture.Messages[0].Category, 12);
    const std::string Tail =
        "): String overflow in StringEquals (Source is 4 characters, but dest can only hold 4)";
    const std::string& Text = Capture.Messages[0].Text;
    // Only the end of the message is compared; what stands before it is left open.
    EXPECT_EQ(Text.substr(Text.size() - Tail.size()), Tail);
}

TEST(StringTest, ComparisonsAndNulls) {
    EXPECT_TRUE(StringsEqual(nullptr, nullptr));
    EXPECT_FALSE(StringsEqual("a", nullptr));
    // Null equals only null; an empty string is a different value.
    EXPECT_FALSE(StringsEqual(nullptr, ""));
    EXPECT_TRUE(StringsEqual("Bone", "Bone"));
    EXPECT_FALSE(StringsEqual("Bone", "bone"));

    // Null sorts before a text, and two nulls are equal.
    EXPECT_EQ(StringCompare(nullptr, "a"), -1);
    EXPECT_EQ(StringCompare("a", nullptr), 1);
    EXPECT_EQ(StringCompare(nullptr, nullptr), 0);
    EXPECT_EQ(StringCompare("abc", "abc"), 0);
    EXPECT_EQ(StringCompare("abd", "abc"), 1);
    // The result is the difference of the first unequal characters; here the terminator meets 'c',
    // giving 0 - 'c'.
    EXPECT_EQ(StringCompare("ab", "abc"), -'c');
    EXPECT_LT(StringCompare("\x80", "a"), 0); // characters compare as signed bytes

    EXPECT_TRUE(StringsEqualIgnoringCase("Bone01", "bone01"));
    EXPECT_FALSE(StringsEqualIgnoringCase("Bone01", "bone0"));
    EXPECT_FALSE(StringsEqualIgnoringCase("Bone", nullptr));
    EXPECT_TRUE(StringsEqualIgnoringCase(nullptr, nullptr));
    EXPECT_FALSE(StringsEqualIgnoringCase("\xC4", "\xE4")); // ASCII folding only

    EXPECT_TRUE(StringBeginsWithIgnoringCase("KovaltRootBone", "kovalt"));
    // An empty prefix fits, while a prefix longer than the text does not.
    EXPECT_TRUE(StringBeginsWithIgnoringCase("Kovalt", ""));
    EXPECT_FALSE(StringBeginsWithIgnoringCase("Kov", "kovalt"));
    EXPECT_FALSE(StringBeginsWithIgnoringCase(nullptr, "k"));

    const char* Text = "KovaltRootBone";
    // "Kovalt" has 6 letters, so the match starts at offset 6; the result points into the searched
    // text.
    EXPECT_EQ(FindStringIgnoringCase(Text, "ROOT"), Text + 6);
    EXPECT_EQ(FindStringIgnoringCase(Text, "bone"), Text + 10);
    // The first four letters match at offset 10, but the text ends before the 's'.
    EXPECT_EQ(FindStringIgnoringCase(Text, "Bones"), nullptr);
    EXPECT_EQ(FindStringIgnoringCase(Text, ""), Text);
    EXPECT_EQ(FindStringIgnoringCase(nullptr, "a"), nullptr);
}

TEST(StringTest, CharacterClasses) {
    EXPECT_TRUE(IsDigitAscii('0'));
    EXPECT_TRUE(IsDigitAscii('9'));
    EXPECT_FALSE(IsDigitAscii('a'));
    // '/' comes directly before '0' in ASCII, so this tests the lower edge of the range.
    EXPECT_FALSE(IsDigitAscii('/'));
    EXPECT_EQ(DigitValue('7'), 7);
    // A character that is no digit also gives 0, so a caller who must tell it from '0' has to ask
    // IsDigitAscii.
    EXPECT_EQ(DigitValue('x'), 0);
    EXPECT_EQ(ToLowerAscii('Q'), 'q');
    EXPECT_EQ(ToLowerAscii('q'), 'q');
    // '[' directly follows 'Z' and must not be folded with the capitals.
    EXPECT_EQ(ToLowerAscii('['), '[');
    EXPECT_EQ(ToLowerAscii('\xC4'), '\xC4');
}

TEST(StringTest, ParseRealAndInteger) {
    struct parse_case {
        const char* Text;
        bool AllowFraction;
        double Expected;
    };
    // Parsing stops at the first character that does not fit and keeps the value so far: "1.2.3"
    // gives 1.2 and "1e5" gives 1, as exponents are not read. Without fractions the point ends the
    // number, so "-12.5" gives -12.
    const parse_case Cases[] = {
        {"-12.5", true, -12.5}, {"-12.5", false, -12.0}, {"1.2.3", true, 1.2},  {"abc", true, 0.0},
        {"", true, 0.0},        {nullptr, true, 0.0},    {"+42x", false, 42.0}, {"-", true, 0.0},
        {".5", true, 0.5},      {"007.25", true, 7.25},  {"3.", true, 3.0},     {"1e5", true, 1.0},
    };
    for (const parse_case& Case : Cases) {
        EXPECT_DOUBLE_EQ(ParseReal(Case.Text, Case.AllowFraction), Case.Expected)
            << (Case.Text ? Case.Text : "(null)") << " fraction " << Case.AllowFraction;
    }
    // The fraction is dropped toward zero; rounding down would give -13.
    EXPECT_EQ(ParseInteger("-12.7"), -12);
    // The largest int has to come back exactly; a pass through float would turn it into
    // 2147483648.
    EXPECT_EQ(ParseInteger("2147483647"), 2147483647);
    EXPECT_EQ(ParseInteger("nothing"), 0);
}

} // namespace
