/*
 * Runs Format over tables of a format string, its arguments and the exact text expected, from
 * argument order and padding to numbers and pointers. Those rows go through ExpectFormats, which
 * turns a thrown EFormatError into a failure of that row, so the rows after it still run. Formats
 * that must throw have a table of their own, and the wording of the error is pinned separately.
 * The locale test changes state of the whole process and has to restore it before it ends.
 */
#include "common/Format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>

using namespace vrk;

namespace {

// The texts are std::string so that a row can hold a zero byte, as long as it gives the length
// itself.
struct FormatCase {
    std::string format;
    std::vector<TFormatArg> args;
    std::string expected;
};

void ExpectFormats(const std::vector<FormatCase>& cases) {
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
        } catch (const EFormatError& e) {
            ADD_FAILURE() << c.format << " threw: " << e.what();
        }
    }
}

} // namespace

// Type letters work in either case, surplus arguments are ignored, and "%%" takes no argument:
// "%s%%%s" with a and b gives "a%b".
TEST(Format, TextAndArgumentOrder) {
    ExpectFormats({
        {"", {}, ""},
        {"no placeholders", {}, "no placeholders"},
        {"%s (%s)", {"Kill", "Pilot"}, "Kill (Pilot)"},
        {"Version: %s", {"1.0.0"}, "Version: 1.0.0"},
        {"100%% done", {}, "100% done"},
        {"%%s", {}, "%s"},
        {"%s%%%s", {"a", "b"}, "a%b"},
        {"%S and %D", {"up", 7}, "up and 7"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%0:s %0:s", {"x"}, "x x"},
        // After an indexed placeholder the next plain one takes the argument after it.
        {"%1:s %s %0:s %s", {"a", "b", "c"}, "b c a b"},
        {"%s", {"a", "unused"}, "a"},
        {"%s", {std::string("\xC0\xE1\0c", 4)}, std::string("\xC0\xE1\0c", 4)},
    });
}

// Width only pads and precision only cuts, and the cut comes first: "%5.2s" turns abcd into ab and
// then pads it to five. A negative "*" width justifies left, a negative "*" precision means none.
// In "%1:*d" with 0, 3, 7 the index skips the 0, the 3 becomes the width and the 7 the value. A
// leading zero in the width does not ask for zero padding.
TEST(Format, WidthPrecisionAndJustification) {
    ExpectFormats({
        {"[%5s]", {"ab"}, "[   ab]"},
        {"[%-5s]", {"ab"}, "[ab   ]"},
        {"[%2s]", {"abcd"}, "[abcd]"},
        {"[%.2s]", {"abcd"}, "[ab]"},
        {"[%5.2s]", {"abcd"}, "[   ab]"},
        {"[%.0s]", {"abcd"}, "[]"},
        {"[%.s]", {"abcd"}, "[]"},
        {"[%1:-4s|%0:4s]", {"a", "b"}, "[b   |   a]"},
        {"[%*s]", {4, "a"}, "[   a]"},
        {"[%*s]", {-4, "a"}, "[a   ]"},
        {"[%-*.*s]", {5, 2, "abcd"}, "[ab   ]"},
        {"[%.*s]", {-1, "abc"}, "[abc]"},
        // "*" takes its argument where the index left the cursor.
        {"[%1:*d]", {0, 3, 7}, "[  7]"},
        {"[%05d]", {42}, "[   42]"},
    });
}

TEST(Format, WholeNumbers) {
    // The smallest value has no positive counterpart in 64 bits, so code that negates first and
    // prints the digits afterwards would overflow on it.
    const auto minInt = std::numeric_limits<std::int64_t>::min();
    // Precision is the least number of digits, without the sign: "%8.4d" makes -7 into -0007 and
    // then pads it with three spaces. Arguments are widened to 64 bits, which is why -1 gives
    // sixteen F digits in hex.
    ExpectFormats({
        {"%d", {0}, "0"},
        {"%d", {-42}, "-42"},
        {"%.5d", {42}, "00042"},
        {"%.5d", {-42}, "-00042"},
        {"%.1d", {123}, "123"},
        {"[%8.4d]", {-7}, "[   -0007]"},
        {"%d", {minInt}, "-9223372036854775808"},
        {"%u", {42u}, "42"},
        {"%u", {-1}, "18446744073709551615"},
        {"%.4u", {7}, "0007"},
        {"%x", {255}, "FF"},
        {"%X", {0xabcdef}, "ABCDEF"},
        {"%.4x", {255}, "00FF"},
        {"%x", {-1}, "FFFFFFFFFFFFFFFF"},
    });
}

TEST(Format, FloatingPoint) {
    // For "%e" and "%g" precision counts significant digits, not decimals: "%.3e" gives
    // -1.23E-004. "%g" turns to an exponent when the whole part needs more digits than that, so
    // 1234 at three digits becomes 1.23E3, while 9.9996 rounds to 10 and stays plain. For "%f" it
    // counts decimals, and 99 is cut down to 18.
    ExpectFormats({
        {"%f", {1.5}, "1.50"},
        {"%.0f", {2.5}, "2"},
        {"%.3f", {-0.1}, "-0.100"},
        {"%8.1f", {3.14159}, "     3.1"},
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%.3e", {-0.000123456}, "-1.23E-004"},
        {"%.2e", {5e300}, "5.0E+300"},
        {"%.1e", {5e300}, "5E+300"},
        {"%g", {1.5}, "1.5"},
        {"%g", {100.0}, "100"},
        {"%g", {0.0}, "0"},
        {"%g", {0.00001}, "0.00001"},
        {"%g", {0.000001}, "1E-6"},
        {"%g", {1e20}, "1E20"},
        {"%.3g", {1234.0}, "1.23E3"},
        {"%.3g", {9.9996}, "10"},
        {"%g", {1.0 / 3.0}, "0.333333333333333"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%.0n", {-1234.0}, "-1,234"},
        {"%n", {999.0}, "999.00"},
        {"%.1n", {100000.0}, "100,000.0"},
        {"%m", {-1234.5}, "-1,234.50"},
        {"%f", {std::numeric_limits<double>::quiet_NaN()}, "NAN"},
        {"%f", {-std::numeric_limits<double>::infinity()}, "-INF"},
        {"%.99f", {0.5}, "0.500000000000000000"},
    });
}

TEST(Format, Pointer) {
    int object = 0;
    const std::string text = Format("%p", {static_cast<const void*>(&object)});
    // Two hex digits for each byte, zeros included, so 16 characters where pointers have 64 bits;
    // a null pointer has the same length.
    EXPECT_EQ(text.size(), sizeof(void*) * 2);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    EXPECT_EQ(Format("%p", {static_cast<const void*>(nullptr)}), std::string(text.size(), '0'));
}

TEST(Format, NumbersIgnoreTheProcessLocale) {
    // Qt sets the C locale from the desktop; a comma locale must not leak into the output.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // Either locale will do, since both write a decimal comma; what counts is that one of them is
    // active while Format runs.
    const bool haveComma = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr ||
                           std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const std::string text = Format("%.2f %e %g", {1.5, 1.5, 1.5});
    // Restored before the skip and the check, as GTEST_SKIP returns from the test. The old name
    // was copied into a string because a later setlocale call may overwrite the one it returned.
    std::setlocale(LC_NUMERIC, before.c_str());
    if (!haveComma)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(text, "1.50 1.50000000000000E+000 1.5");
}

TEST(Format, InvalidOrIncompatibleThrows) {
    struct Case {
        std::string format;
        std::vector<TFormatArg> args;
    };
    // Types are not converted: 42 does not fit "%f", nor 4.2 "%d", nor "7" "%u". "%1:s %s" fails
    // because the index moves on past the last argument, and "%*s" with only 4 because the width
    // uses it up. A minus must come before the width, and widths, precisions and indexes that are
    // too large are refused, written out or not.
    const std::vector<Case> cases = {
        {"%s", {}},           {"%s %s", {"one"}},
        {"%2:s", {"a", "b"}}, {"%1:s %s", {"a", "b"}},
        {"%d", {"text"}},     {"%s", {42}},
        {"%f", {42}},         {"%d", {4.2}},
        {"%x", {4.2}},        {"%u", {"7"}},
        {"%p", {42}},         {"%s", {static_cast<const void*>(nullptr)}},
        {"%*s", {"4", "a"}},  {"%.*s", {2.0, "a"}},
        {"%*s", {4}},         {"%", {"a"}},
        {"abc %", {}},        {"%5", {1}},
        {"%-", {1}},          {"%k", {1}},
        {"%5-d", {1}},        {"%:d", {1}},
        {"% d", {1}},         {"%99999s", {"a"}},
        {"%.99999d", {1}},    {"%*s", {100000, "a"}},
        {"%99999:s", {"a"}},
    };
    for (const auto& c : cases)
        EXPECT_THROW(Format(c.format, c.args), EFormatError) << c.format;
}

TEST(Format, ErrorNamesTheFormat) {
    try {
        Format("%d", {"text"});
        FAIL() << "no error";
    } catch (const EFormatError& e) {
        // The message quotes the format and leaves the argument's value out.
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
    }
}
