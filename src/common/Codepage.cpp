#include "common/Codepage.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace vrk {
namespace {

// One converter per direction and thread: iconv_t is not safe to share.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as it can; an input sequence it cannot convert is replaced by
    // `replacement`, skipping `skip(rest)` input bytes, and counted in *replaced.
    template <typename Skip>
    std::string Run(std::string_view in, std::string_view replacement, Skip skip,
                    size_t* replaced = nullptr) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        out.resize(in.size() * 3 + 16);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        size_t used = 0;
        while (srcLeft > 0) {
            char* dst = out.data() + used;
            size_t dstLeft = out.size() - used;
            const size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (rc != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL: an unconvertible or cut sequence.
            if (replaced)
                ++*replaced;
            out.resize(used);
            out.append(replacement);
            used = out.size();
            out.resize(used + srcLeft * 3 + 16);
            const size_t n = std::min(srcLeft, skip(std::string_view(src, srcLeft)));
            src += n;
            srcLeft -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

size_t Utf8SequenceLength(std::string_view s) {
    const auto b = static_cast<unsigned char>(s[0]);
    size_t n = 1;
    if ((b & 0xE0) == 0xC0)
        n = 2;
    else if ((b & 0xF0) == 0xE0)
        n = 3;
    else if ((b & 0xF8) == 0xF0)
        n = 4;
    // Stop at the first byte that does not continue the sequence.
    size_t k = 1;
    while (k < n && k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
        ++k;
    return k;
}

Converter& Utf8ToCp1251Converter() {
    thread_local Converter conv("WINDOWS-1251", "UTF-8");
    return conv;
}

// ASCII reads the same in both encodings; most texts are, and iconv costs much more.
bool AllAscii(std::string_view text) {
    unsigned char bits = 0;
    for (const char c : text)
        bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
}

} // namespace

std::string Cp1251ToUtf8(std::string_view text) {
    if (AllAscii(text))
        return std::string(text);
    thread_local Converter conv("UTF-8", "WINDOWS-1251");
    // 0x98 is the one unassigned byte of the code page.
    return conv.Run(text, "\xEF\xBF\xBD", [](std::string_view) { return size_t{1}; });
}

std::string Utf8ToCp1251(std::string_view text) {
    if (AllAscii(text))
        return std::string(text);
    return Utf8ToCp1251Converter().Run(text, "?", Utf8SequenceLength);
}

std::optional<std::string> Utf8ToCp1251Exact(std::string_view text) {
    if (AllAscii(text))
        return std::string(text);
    size_t replaced = 0;
    std::string out = Utf8ToCp1251Converter().Run(text, "?", Utf8SequenceLength, &replaced);
    if (replaced > 0)
        return std::nullopt;
    return out;
}

std::filesystem::path PathFromText(std::string_view cp1251) {
    std::string s = Cp1251ToUtf8(cp1251);
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return std::filesystem::path(s);
}

std::string TextFromPath(const std::filesystem::path& path) {
    return Utf8ToCp1251(path.string());
}

} // namespace vrk
