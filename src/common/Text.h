#pragma once

// Helpers for the program's internal text: std::string holding windows-1251 bytes.
// Case folding touches the ASCII letters only; Cyrillic bytes are left as they are.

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

// Splits at CR LF, a lone CR and a lone LF. A break at the very end gives no empty last line;
// empty lines inside stay. With nulEndsText a NUL byte ends the text.
std::vector<std::string> SplitLines(std::string_view text, bool nulEndsText = false);

// Every line followed by CR LF, the form text files are written in.
std::string JoinLines(const std::vector<std::string>& lines);

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

} // namespace vrk
