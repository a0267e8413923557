/*
 * Provides null-tolerant string comparison, copying and number parsing, and a printf-like
 * formatter that cannot run past its buffer. FormatString wraps its variable arguments for
 * FormatStringArgs, which walks the format once and sends each conversion to a Put helper. Those
 * helpers write through one format_output, whose Put drops characters once just the terminator's
 * place is left. The searching and case-blind functions share ToLowerAscii, and both the parser
 * and the formatter's precision reader use the digit helpers.
 */
#include "kovalt_max7/rt/kovalt_string.h"

#include "kovalt_max7/rt/kovalt_log.h"
#include "kovalt_max7/rt/kovalt_memory.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kovalt {

int StringLength(const char* Text) {
    if (!Text) {
        return 0;
    }
    return static_cast<int>(std::strlen(Text));
}

// Neither pointer is checked for null, and Dest needs room for the terminator too; copying "abc"
// returns 4.
int CopyString(const char* Source, char* Dest) {
    int Count = 0;
    while ((Dest[Count] = Source[Count]) != 0) {
        ++Count;
    }
    return Count + 1;
}

bool CopyStringBounded(char* Dest, int DestSize, const char* Source) {
    // With no room even for a terminator Dest is left untouched, and only an empty or null Source
    // counts as fitting.
    if (DestSize <= 0) {
        return StringLength(Source) == 0;
    }
    int Count = 0;
    if (Source) {
        // Requiring two free places keeps one for the terminator: a DestSize of 4 takes "hel" from
        // "hello".
        while (Source[Count] && DestSize - Count >= 2) {
            Dest[Count] = Source[Count];
            ++Count;
        }
    }
    Dest[Count] = 0;
    // A character still waiting at Count means the loop stopped for lack of room, not at the end
    // of Source.
    if (Source && Source[Count]) {
        Log(LogLevelWarning, LogCategoryString,
            KOVALT_LOG_PREFIX "String overflow in StringEquals (Source is %d characters, but dest "
                              "can only hold %d)",
            KOVALT_LOCATION, StringLength(Source), DestSize);
        return false;
    }
    return true;
}

char* CloneString(const char* Text) {
    if (!Text) {
        return nullptr;
    }
    int64_t Size = static_cast<int64_t>(std::strlen(Text)) + 1;
    char* Copy = static_cast<char*>(KOVALT_ALLOCATE(Size));
    if (Copy) {
        std::memcpy(Copy, Text, static_cast<size_t>(Size));
    }
    return Copy;
}

bool StringsEqual(const char* A, const char* B) {
    // With at least one null, comparing the addresses gives true exactly when both are null, and
    // strcmp does not see a null.
    if (!A || !B) {
        return A == B;
    }
    return std::strcmp(A, B) == 0;
}

int StringCompare(const char* A, const char* B) {
    if (!A) {
        return B ? -1 : 0;
    }
    if (!B) {
        return 1;
    }
    while (*A && *A == *B) {
        ++A;
        ++B;
    }
    // The terminator takes part as 0, so "ab" against "abc" gives 0 - 99 = -99. The signed casts
    // fix the order on platforms where char is unsigned: byte 0xE9 counts as -23 and sorts before
    // 'a'. The string table's tree is ordered by this result.
    return static_cast<signed char>(*A) - static_cast<signed char>(*B);
}

bool StringsEqualIgnoringCase(const char* A, const char* B) {
    if (!A || !B) {
        return A == B;
    }
    // Testing *A alone is enough: if B ends first, its terminator differs from *A and stops the
    // loop.
    while (*A && ToLowerAscii(*A) == ToLowerAscii(*B)) {
        ++A;
        ++B;
    }
    return ToLowerAscii(*A) == ToLowerAscii(*B);
}

bool StringBeginsWithIgnoringCase(const char* Text, const char* Prefix) {
    if (!Text || !Prefix) {
        return Text == Prefix;
    }
    // When Text is shorter, its terminator mismatches the next Prefix character, so reading stops
    // there. An empty Prefix matches any Text.
    while (*Prefix) {
        if (ToLowerAscii(*Text) != ToLowerAscii(*Prefix)) {
            return false;
        }
        ++Text;
        ++Prefix;
    }
    return true;
}

const char* FindStringIgnoringCase(const char* Text, const char* Pattern) {
    if (!Text || !Pattern) {
        return nullptr;
    }
    // The match is tried before the end test, so an empty Pattern is found at once, even in an
    // empty Text. Searching "abc" for "BC" returns the address of its 'b'.
    for (const char* Start = Text;; ++Start) {
        if (StringBeginsWithIgnoringCase(Start, Pattern)) {
            return Start;
        }
        if (!*Start) {
            return nullptr;
        }
    }
}

bool IsDigitAscii(char Character) {
    return Character >= '0' && Character <= '9';
}

int DigitValue(char Character) {
    return IsDigitAscii(Character) ? Character - '0' : 0;
}

char ToLowerAscii(char Character) {
    if (Character >= 'A' && Character <= 'Z') {
        return static_cast<char>(Character - 'A' + 'a');
    }
    return Character;
}

double ParseReal(const char* Text, bool AllowFraction) {
    if (!Text) {
        return 0.0;
    }
    // The sign is kept apart and multiplied in at the end, so digits and fraction add up the same
    // way for both signs: "-2.5" builds 2, then 2 + 5 * 0.1, then -2.5.
    long double Sign = 1.0L;
    if (*Text == '-') {
        Sign = -1.0L;
        ++Text;
    } else if (*Text == '+') {
        ++Text;
    }
    long double Value = 0.0L;
    for (; IsDigitAscii(*Text); ++Text) {
        Value = Value * 10.0L + DigitValue(*Text);
    }
    if (AllowFraction && *Text == '.') {
        long double Scale = 0.1L;
        for (++Text; IsDigitAscii(*Text); ++Text) {
            Value += DigitValue(*Text) * Scale;
            Scale *= 0.1L;
        }
    }
    return static_cast<double>(Sign * Value);
}

int ParseInteger(const char* Text) {
    // Parsing stops at a '.', so "-7.9" gives -7, not -8.
    return static_cast<int>(std::lround(ParseReal(Text, false)));
}

// ---- Formatter --------------------------------------------------------------------------------

namespace {

const char LowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char UpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Output cursor that keeps room for the terminator.
struct format_output {
    char* Buffer;
    int BufferSize;
    int Count;

    // One place for a character and one for the terminator must remain, so sizes of 1 or less are
    // full from the start.
    bool Full() const { return BufferSize - Count < 2; }
    void Put(char Character) {
        if (!Full()) {
            Buffer[Count++] = Character;
        }
    }
    void PutCounted(const char* Text, int64_t MaxCount) {
        // The count is tested before the character is read, so Text needs no terminator when it
        // holds at least MaxCount characters. A negative MaxCount prints nothing.
        for (int64_t Index = 0; Index < MaxCount && Text[Index]; ++Index) {
            Put(Text[Index]);
        }
    }
    void PutText(const char* Text) {
        for (; *Text; ++Text) {
            Put(*Text);
        }
    }
};

void PutUnsigned(format_output& Out, uint64_t Value, unsigned Base, const char* Digits) {
    // Digits come out lowest first and are then put in reverse: 255 in base 16 is gathered as f,
    // f. The smallest base in use is 8, where 64 bits take at most 22 digits.
    char Reversed[64];
    int Count = 0;
    // Testing after the first digit makes the value 0 print as "0" instead of nothing.
    do {
        Reversed[Count++] = Digits[Value % Base];
        Value /= Base;
    } while (Value);
    while (Count) {
        Out.Put(Reversed[--Count]);
    }
}

void PutSigned(format_output& Out, int64_t Value) {
    uint64_t Magnitude = static_cast<uint64_t>(Value);
    if (Value < 0) {
        Out.Put('-');
        // Negating in unsigned arithmetic is defined for every value, including the lowest
        // int64_t, whose magnitude has no signed counterpart.
        Magnitude = 0 - Magnitude;
    }
    PutUnsigned(Out, Magnitude, 10, LowerDigits);
}

// Integer part digit: the remainder modulo 10 taken in single precision, rounded down.
int IntegerPartDigit(double Value) {
    float Single = static_cast<float>(Value);
    // A value too large for float is taken as a double instead, since the remainder of an infinity
    // is not a number.
    double Remainder = std::isfinite(Single) ? std::floor(std::fmod(Single, 10.0f))
                                             : std::floor(std::fmod(Value, 10.0));
    int Digit = static_cast<int>(Remainder);
    return Digit < 0 ? 0 : (Digit > 9 ? 9 : Digit);
}

void PutDouble(format_output& Out, double Value, int Precision) {
    // Negative zero compares equal to 0.0 too and prints without a sign. The point is written even
    // at precision 0, here as well as below.
    if (Value == 0.0) {
        Out.PutText("0.");
        for (int Index = 0; Index < Precision; ++Index) {
            Out.Put('0');
        }
        return;
    }
    if (std::isnan(Value)) {
        Out.PutText("(qnan)");
        return;
    }
    if (std::isinf(Value)) {
        Out.PutText(Value > 0 ? "(infinity)" : "(snan)");
        return;
    }
    if (Value < 0) {
        Out.Put('-');
        Value = -Value;
    }
    // Integer part: at most 309 digits for a finite double.
    char Reversed[320];
    int Count = 0;
    // Digits are gathered lowest first by repeated division by 10; a value below 1 yields none,
    // and the '0' below stands in.
    for (double Rest = Value; Rest >= 1.0 && Count < 320; Rest /= 10.0) {
        Reversed[Count++] = static_cast<char>('0' + IntegerPartDigit(Rest));
    }
    if (Count == 0) {
        Out.Put('0');
    }
    while (Count) {
        Out.Put(Reversed[--Count]);
    }
    Out.Put('.');
    double Fraction = Value - std::floor(Value);
    double Scale = 1.0;
    // Each digit is cut from the scaled fraction, not rounded: for 2.75 the products 7.5 and 75
    // give 7 and 5, and 0.999 at precision 2 prints 0.99.
    for (int Index = 0; Index < Precision; ++Index) {
        Scale *= 10.0;
        double Digit = std::floor(std::fmod(Fraction * Scale, 10.0));
        // At a very large precision Scale overflows to infinity and the remainder is not a number;
        // such places print 0.
        int DigitValueOf = std::isfinite(Digit) ? static_cast<int>(Digit) : 0;
        Out.Put(static_cast<char>('0' +
                                  (DigitValueOf < 0 ? 0 : (DigitValueOf > 9 ? 9 : DigitValueOf))));
    }
}

bool IsFlag(char Character) {
    return Character == ' ' || Character == '#' || Character == '+' || Character == '-' ||
           Character == '0';
}

// Reads an integer argument of the conversion: 64-bit with the 'z' modifier, else int/unsigned.
int64_t SignedArgument(va_list& Arguments, bool Wide) {
    // va_arg must name the type that was passed: reading an int as 64 bits, or the reverse, is
    // undefined and can misplace the arguments after it.
    return Wide ? va_arg(Arguments, int64_t) : va_arg(Arguments, int);
}

uint64_t UnsignedArgument(va_list& Arguments, bool Wide) {
    return Wide ? va_arg(Arguments, uint64_t) : va_arg(Arguments, unsigned);
}

} // namespace

int FormatStringArgs(int BufferSize, char* Buffer, const char* Format, va_list Arguments) {
    format_output Out{Buffer, BufferSize, 0};
    va_list Args;
    // Working on a copy leaves the caller's list where it was. A local va_list can also be passed
    // by reference to the argument readers, which a parameter cannot where va_list is an array
    // type.
    va_copy(Args, Arguments);
    // Once the buffer is full the rest of the format is not read, so a later 'n' conversion stores
    // nothing.
    while (*Format && !Out.Full()) {
        if (*Format != '%') {
            Out.Put(*Format++);
            continue;
        }
        ++Format;
        int Precision = 6;
        bool Wide = false;
        // Modifiers are accepted in any order and number until another character ends the loop:
        // "%-08.3f" passes '-' and '0' as flags, skips the width 8 and sets precision 3. A '0'
        // reaches the flag test first, so a width starts at '1' to '9'.
        for (;;) {
            if (IsFlag(*Format)) {
                ++Format;
            } else if (*Format == '*') {
                (void)va_arg(Args, int);
                ++Format;
            } else if (*Format >= '1' && *Format <= '9') {
                while (IsDigitAscii(*Format)) {
                    ++Format;
                }
            } else if (*Format == '.') {
                ++Format;
                // The argument of ".*" is taken from the list to keep later ones in step, but
                // Precision stays as it was.
                if (*Format == '*') {
                    (void)va_arg(Args, int);
                    ++Format;
                } else {
                    Precision = 0;
                    while (IsDigitAscii(*Format)) {
                        Precision = Precision * 10 + DigitValue(*Format++);
                    }
                }
            } else if (*Format == 'z') {
                Wide = true;
                ++Format;
            } else {
                break;
            }
        }
        char Conversion = *Format;
        // A format ending inside a conversion stops the outer loop here; stepping on would pass
        // the terminator.
        if (!Conversion) {
            break;
        }
        ++Format;
        switch (Conversion) {
        case 'c':
            Out.Put(static_cast<char>(va_arg(Args, int)));
            break;
        case 'd':
        case 'i':
            PutSigned(Out, SignedArgument(Args, Wide));
            break;
        case 'u':
            PutUnsigned(Out, UnsignedArgument(Args, Wide), 10, LowerDigits);
            break;
        case 'o':
            PutUnsigned(Out, UnsignedArgument(Args, Wide), 8, LowerDigits);
            break;
        case 'x':
            PutUnsigned(Out, UnsignedArgument(Args, Wide), 16, LowerDigits);
            break;
        case 'X':
            PutUnsigned(Out, UnsignedArgument(Args, Wide), 16, UpperDigits);
            break;
        case 'p':
            PutUnsigned(Out, reinterpret_cast<uintptr_t>(va_arg(Args, void*)), 16, LowerDigits);
            break;
        case 's':
            if (const char* Text = va_arg(Args, const char*)) {
                Out.PutText(Text);
            }
            break;
        case 'l': {
            // The count has to be fetched before the string, in the order the caller passes them.
            int MaxCount = va_arg(Args, int);
            if (const char* Text = va_arg(Args, const char*)) {
                Out.PutCounted(Text, MaxCount);
            }
            break;
        }
        case 'n':
            if (int* Written = va_arg(Args, int*)) {
                *Written = Out.Count;
            }
            break;
        case 'f':
            PutDouble(Out, va_arg(Args, double), Precision);
            break;
        case 'C':
        case 'E':
        case 'G':
        case 'S':
        case 'e':
        case 'g':
            break;
        default:
            Out.Put(Conversion);
            break;
        }
    }
    va_end(Args);
    // Put has kept Count at most BufferSize - 1, so the terminator fits. With a BufferSize of 0 or
    // less Buffer is not touched and may be null.
    if (BufferSize > 0) {
        Buffer[Out.Count] = 0;
    }
    return Out.Count;
}

int FormatString(int BufferSize, char* Buffer, const char* Format, ...) {
    va_list Arguments;
    va_start(Arguments, Format);
    int Count = FormatStringArgs(BufferSize, Buffer, Format, Arguments);
    va_end(Arguments);
    return Count;
}

} // namespace kovalt
