#pragma once

// Helpers for the program's internal text: std::string holding windows-1251 bytes.
// Case folding touches the ASCII letters only; Cyrillic bytes are left as they are.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

inline bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Removes every byte of code 32 or less from the ends.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
std::string AsciiLowerCase(std::string_view s);
std::string AsciiUpperCase(std::string_view s);

// Equality and ordering without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool StartsWithText(std::string_view s, std::string_view prefix);

// Calls f for every line of text, split as SplitLines splits, without copying a line.
template <typename F> void ForEachLine(std::string_view text, F f) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        f(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        f(text.substr(start));
}

// Splits at CR LF, a lone CR and a lone LF. A break at the very end gives no empty last line;
// empty lines inside stay. With nulEndsText a NUL byte ends the text.
std::vector<std::string> SplitLines(std::string_view text, bool nulEndsText = false);

// Every line followed by CR LF, the form text files are written in.
std::string JoinLines(const std::vector<std::string>& lines);

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// A line for the log: every control character shown as an escape ("\r", "\n", "\t",
// "\x01"), so that text from a file or a server can neither start a line of its own nor
// hide a part of one. The bytes below 0x20 and 0x7F stand for themselves in windows-1251 and
// in UTF-8 alike, so either may be passed.
std::string EscapeControls(std::string_view line);

// At most `limit` bytes of a windows-1251 text for a line of the window, with "..." at the
// end when it was longer. A name of a megabyte laid out as one unbreakable line freezes a
// window; what is stored stays whole.
std::string CutForDisplay(std::string_view text, std::size_t limit);

// The value of a hexadecimal digit in either case; -1 for any other character.
int HexDigitValue(char c);

// The form encoding of a form field (the kill mail, a sign-in request), byte by byte; a NUL byte
// ends the text.
std::string UrlEncode(std::string_view Text);
// The form encoding undone: "%hh" as its byte, "+" as a space; a "%" without two hex digits
// after it stays as it is.
std::string UrlDecode(std::string_view Text);

} // namespace vrk
