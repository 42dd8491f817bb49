/*
 * Expands format strings with % placeholders into text and throws EFormatError when a placeholder
 * does not fit its argument. Run copies the literal text, Placeholder reads one specifier, and
 * Convert turns the argument into text by its type letter. These methods share the position in the
 * string and the index of the next argument, so the order in which they read decides which
 * argument is used for what. FormatMessage tries the text it is given and falls back to the one in
 * MessageKeys.
 */
#include "common/Format.h"

#include "common/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vrk {

namespace {

constexpr int kMaxNumber = 9999;
constexpr int kMaxFloatDigits = 18;

// Keeps a view of the format and a reference to the arguments, not copies, so both must outlive
// the object. One object serves one Run, as the positions are not reset.
class TFormatter {
public:
    TFormatter(std::string_view format, const std::vector<TFormatArg>& args)
        : format_(format), args_(args) {}

    std::string Run() {
        std::string out;
        while (pos_ < format_.size()) {
            const size_t percent = format_.find('%', pos_);
            if (percent == std::string_view::npos) {
                out.append(format_.substr(pos_));
                break;
            }
            out.append(format_.substr(pos_, percent - pos_));
            pos_ = percent + 1;
            // A single % at the very end is not caught here; it goes on to Placeholder, which
            // fails for want of a type letter.
            if (Peek() == '%') {
                out += '%';
                ++pos_;
                continue;
            }
            Placeholder(out);
        }
        return out;
    }

private:
    [[noreturn]] void Fail() const {
        throw EFormatError("Format '" + std::string(format_) +
                           "' invalid or incompatible with argument");
    }

    // The zero given past the end matches no digit, sign or letter looked for, so callers need no
    // bounds check of their own.
    char Peek() const { return pos_ < format_.size() ? format_[pos_] : '\0'; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // -1 when no digit stands here.
    int ReadNumber() {
        if (!IsDigit(Peek()))
            return -1;
        int value = 0;
        while (IsDigit(Peek())) {
            value = value * 10 + (Peek() - '0');
            // Checked after each digit, so value never exceeds 99999 and cannot overflow.
            if (value > kMaxNumber)
                Fail();
            ++pos_;
        }
        return value;
    }

    const TFormatArg& NextArg() {
        if (next_ >= args_.size())
            Fail();
        return args_[next_++];
    }

    std::int64_t NextInt() {
        const auto* v = std::get_if<std::int64_t>(&NextArg().Value());
        if (!v)
            Fail();
        return *v;
    }

    void Placeholder(std::string& out) {
        // A leading number is an argument index or a width, and only the colon tells which. In
        // "%1:8s" the 1 picks the second argument and 8 is the width; in "%8s" the 8 is the width
        // already. Later placeholders go on from the argument after the picked one.
        int number = ReadNumber();
        if (Peek() == ':') {
            if (number < 0)
                Fail();
            next_ = static_cast<size_t>(number);
            ++pos_;
            number = -1;
        }
        bool left = false;
        if (number < 0 && Peek() == '-') {
            left = true;
            ++pos_;
        }
        int width = number;
        if (width < 0) {
            if (Peek() == '*') {
                ++pos_;
                // Width, precision and value are taken from the arguments in that order: "%*.*f"
                // with 8, 2 and 3.14159 gives four spaces and "3.14".
                const std::int64_t w = NextInt();
                // The range is checked before std::abs, which has no valid result for the lowest
                // 64-bit integer.
                if (w < -kMaxNumber || w > kMaxNumber)
                    Fail();
                if (w < 0)
                    left = true;
                width = static_cast<int>(std::abs(w));
            } else {
                width = ReadNumber();
            }
        }
        int precision = -1;
        if (Peek() == '.') {
            ++pos_;
            if (Peek() == '*') {
                ++pos_;
                const std::int64_t p = NextInt();
                if (p > kMaxNumber)
                    Fail();
                // A negative precision from an argument counts as none given.
                precision = p < 0 ? -1 : static_cast<int>(p);
            } else {
                // A dot without digits means precision 0, not the default.
                precision = std::max(ReadNumber(), 0);
            }
        }
        if (pos_ >= format_.size())
            Fail();
        const char type = AsciiLower(format_[pos_++]);
        std::string text = Convert(type, precision, NextArg().Value());
        // The width is a minimum: longer text is kept whole.
        if (width > 0 && text.size() < static_cast<size_t>(width)) {
            const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }

    std::string Convert(char type, int precision,
                        const std::variant<std::int64_t, double, std::string, const void*>& value) {
        switch (type) {
        case 's':
            if (const auto* s = std::get_if<std::string>(&value))
                return precision >= 0 ? s->substr(0, static_cast<size_t>(precision)) : *s;
            break;
        case 'd':
            if (const auto* v = std::get_if<std::int64_t>(&value)) {
                const bool negative = *v < 0;
                // Negated as an unsigned number, because the lowest int64 has no positive
                // counterpart in its own type.
                const auto magnitude =
                    negative ? 0 - static_cast<std::uint64_t>(*v) : static_cast<std::uint64_t>(*v);
                return (negative ? "-" : "") + Digits(magnitude, 10, precision);
            }
            break;
        case 'u':
        case 'x':
            // A negative value appears as its 64-bit two's complement: -1 with 'x' gives sixteen F
            // digits.
            if (const auto* v = std::get_if<std::int64_t>(&value))
                return Digits(static_cast<std::uint64_t>(*v), type == 'x' ? 16 : 10, precision);
            break;
        case 'p':
            if (const auto* v = std::get_if<const void*>(&value))
                return Digits(reinterpret_cast<std::uintptr_t>(*v), 16, sizeof(void*) * 2);
            break;
        case 'f':
        case 'e':
        case 'g':
        case 'n':
        case 'm':
            if (const auto* v = std::get_if<double>(&value))
                return FloatText(type, precision, *v);
            break;
        default:
            break;
        }
        // Reached by an unknown letter and by an argument of another type. Nothing is converted
        // between types, so an integer given to 'f' fails too.
        Fail();
    }

    static std::string Digits(std::uint64_t value, int base, int minDigits) {
        std::array<char, 64> buf{};
        const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, base);
        std::string digits = AsciiUpperCase(std::string_view(buf.data(), res.ptr - buf.data()));
        // 7 with minDigits 3 gives "007". The caller adds a minus sign afterwards, so it is not
        // counted.
        if (minDigits > 0 && digits.size() < static_cast<size_t>(minDigits))
            digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
        return digits;
    }

    // std::to_chars, unlike printf, does not follow the process locale that Qt sets.
    static std::string ToChars(double v, std::chars_format fmt, int precision) {
        // Large enough for the longest case: a sign, 309 digits before the point, the point and at
        // most 22 decimals, which 'g' can ask for.
        std::array<char, 400> buf{};
        const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision);
        return std::string(buf.data(), res.ptr - buf.data());
    }

    static void StripZeros(std::string& s) {
        // Without a point the zeros belong to the number, as in "100".
        if (s.find('.') == std::string::npos)
            return;
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }

    // 'e' asks for a sign and three digits, as in "1.5E+003"; 'g' asks for the shortest form, as
    // in "1.5E20".
    static std::string Exponent(int exponent, bool plusSign, size_t minDigits) {
        std::string digits = std::to_string(std::abs(exponent));
        if (digits.size() < minDigits)
            digits.insert(0, minDigits - digits.size(), '0');
        return std::string("E") + (exponent < 0 ? "-" : plusSign ? "+" : "") + digits;
    }

    static std::string GroupThousands(std::string s) {
        const size_t begin = s[0] == '-' ? 1 : 0;
        size_t end = s.find('.');
        if (end == std::string::npos)
            end = s.size();
        // Works from the right, so an inserted comma does not shift the places still to come:
        // "-1234567.89" becomes "-1234,567.89" and then "-1,234,567.89".
        for (size_t i = end; i > begin + 3; i -= 3)
            s.insert(i - 3, 1, ',');
        return s;
    }

    static int SignificantDigits(int precision) {
        return std::clamp(precision < 0 ? 15 : precision, 1, kMaxFloatDigits);
    }

    // The mantissa rounded to that many digits, and the exponent after rounding.
    static std::pair<std::string, int> Scientific(double v, int digits) {
        // Rounding can raise the exponent: 9.96 to two digits is "1.0e+01", so the exponent is 1
        // and not 0.
        const std::string s = ToChars(v, std::chars_format::scientific, digits - 1);
        const size_t e = s.find('e');
        return {s.substr(0, e), std::atoi(s.c_str() + e + 1)};
    }

    static std::string FloatText(char type, int precision, double v) {
        if (std::isnan(v))
            return "NAN";
        if (std::isinf(v))
            return v < 0 ? "-INF" : "INF";
        switch (type) {
        case 'f':
        case 'n':
        case 'm': {
            const int decimals = precision < 0 ? 2 : std::min(precision, kMaxFloatDigits);
            std::string s = ToChars(v, std::chars_format::fixed, decimals);
            return type == 'f' ? s : GroupThousands(std::move(s));
        }
        case 'e': {
            const auto [mantissa, exponent] = Scientific(v, SignificantDigits(precision));
            return mantissa + Exponent(exponent, true, 3);
        }
        default: { // 'g'
            const int digits = SignificantDigits(precision);
            auto [mantissa, exponent] = Scientific(v, digits);
            // With the default 15 digits, 1e15 has exponent 15 and gives "1E15", while 0.00001 has
            // exponent -5 and stays in fixed form.
            if (exponent < -5 || exponent >= digits) {
                StripZeros(mantissa);
                return mantissa + Exponent(exponent, false, 1);
            }
            // Leaves `digits` significant digits in all: 12.5 has exponent 1, so 15 digits mean 13
            // decimals, whose zeros are then stripped. The test above keeps this count from going
            // negative.
            std::string fixed = ToChars(v, std::chars_format::fixed, digits - 1 - exponent);
            StripZeros(fixed);
            return fixed;
        }
        }
    }

    std::string_view format_;
    const std::vector<TFormatArg>& args_;
    size_t pos_ = 0;
    size_t next_ = 0;
};

} // namespace

std::string Format(std::string_view format, const std::vector<TFormatArg>& args) {
    return TFormatter(format, args).Run();
}

std::string FormatMessage(std::string_view packText, TMessage index,
                          const std::vector<TFormatArg>& args) {
    try {
        return Format(packText, args);
    } catch (const EFormatError&) {
        // Stands outside the try block, so a fallback that does not fit the arguments either
        // throws to the caller.
        return Format(MessageKeys[index].Fallback, args);
    }
}

} // namespace vrk
