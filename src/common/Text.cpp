/*
 * Byte-wise helpers that read a view and hand back a new string, a number or a yes/no. The
 * caller's text is left untouched. Case-blind matching runs through one path: StartsWithText calls
 * SameText, which calls CompareText, which folds with AsciiLower. The escaping and URL functions
 * work on unsigned byte values, and UrlDecode relies on HexDigitValue to tell a real "%hh" from a
 * stray "%".
 */
#include "common/Text.h"

#include <algorithm>

namespace vrk {

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b]))
        ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1]))
        --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    // Stopping at b rather than 0 keeps e - b from going below zero: for a text of blanks alone, b
    // has already reached the end and the result is empty.
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string AsciiLowerCase(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), AsciiLower);
    return r;
}

std::string AsciiUpperCase(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), AsciiUpper);
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not plain char
        // is signed.
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // One text is the beginning of the other here, and the shorter sorts first: "ab" before "ABC".
    return a.size() < b.size() ? -1 : 1;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr cuts the count to what s has, so an s shorter than the prefix compares unequal. An
    // empty prefix matches.
    return s.substr(0, prefix.size()) == prefix;
}

bool StartsWithText(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

std::vector<std::string> SplitLines(std::string_view text, bool nulEndsText) {
    if (nulEndsText) {
        const size_t nul = text.find('\0');
        if (nul != std::string_view::npos)
            text = text.substr(0, nul);
    }
    std::vector<std::string> lines;
    ForEachLine(text, [&lines](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string r;
    for (const auto& l : lines) {
        r += l;
        r += "\r\n";
    }
    return r;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position without moving pos on, so the loop below would
    // not end.
    if (from.empty())
        return std::string(s);
    std::string r;
    size_t pos = 0;
    for (;;) {
        const size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        r.append(s.substr(pos, hit - pos));
        r.append(to);
        // The search goes on behind the match in the source, so inserted text is not searched
        // again: "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    r.append(s.substr(pos));
    return r;
}

std::string EscapeControls(std::string_view line) {
    std::string shown;
    shown.reserve(line.size());
    for (const char c : line) {
        // With a signed char, Cyrillic bytes would be negative and fall below 0x20 in the test.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            shown += c;
            continue;
        }
        switch (c) {
        case '\r':
            shown += "\\r";
            break;
        case '\n':
            shown += "\\n";
            break;
        case '\t':
            shown += "\\t";
            break;
        default: {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 0xF];
        }
        }
    }
    return shown;
}

std::string CutForDisplay(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    // The dots come on top of the limit: "killmail" cut at 5 gives "killm...", 8 bytes.
    return std::string(text.substr(0, limit)) + "...";
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string UrlEncode(std::string_view Text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is three characters for a byte, so the string does not grow again.
    out.reserve(Text.size() * 3);
    for (const char ch : Text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0)
            break;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '*' || c == '-' || c == '.' || c == '@' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            // Two upper-case digits, high half first: byte 0xCF becomes "%CF". A literal "+" lands
            // here too, as "%2B", which keeps it apart from a space.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string UrlDecode(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        // Both digits must lie inside the text. In "%41" i + 2 is 2, below the size 3, and 4 * 16
        // + 1 gives 65, "A"; "%4" at the end is copied as it stands.
        const int high = Text[i] == '%' && i + 2 < Text.size() ? HexDigitValue(Text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigitValue(Text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += Text[i] == '+' ? ' ' : Text[i];
        }
    }
    return out;
}

} // namespace vrk
