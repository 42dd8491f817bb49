#pragma once

// The one formatting routine behind every localised message. A placeholder is
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with type one of s d u x f e g n m p (either case), and "%%" for a percent sign. Width and
// precision may be "*", which takes them from the next argument (a whole number; a negative
// width left-justifies, a negative precision counts as none). Placeholders without an index
// take the arguments in order (after an indexed one, from the one that follows it).
//
//   s  text; the precision cuts it to that many bytes
//   d  whole number; the precision pads the digits with zeros (after the sign)
//   u  whole number read as unsigned 64 bits; x the same in upper-case hexadecimal
//   f  fixed point, precision decimals (2 when absent)
//   e  scientific, precision significant digits (15 when absent): 1.50000000000000E+003
//   g  the shorter of fixed and scientific, precision significant digits (15), no zeros at
//      the end
//   n  fixed point with "," between thousands; m the same (the program knows no currency)
//   p  pointer, upper-case hexadecimal of its full width
//
// Numbers use "." and "," whatever the process locale. Float precisions stop at 18 digits,
// widths and precisions written in the text at 9999.
//
// A placeholder without an argument, or whose type does not fit its argument, or a malformed
// one, throws EFormatError: the text comes from a language pack and is never trusted.

#include "common/Messages.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vrk {

class EFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFormatArg {
public:
    TFormatArg(int v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(long v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(long long v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(unsigned long v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(unsigned long long v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(double v) : value_(v) {}
    TFormatArg(const char* v) : value_(std::string(v)) {}
    TFormatArg(std::string v) : value_(std::move(v)) {}
    TFormatArg(std::string_view v) : value_(std::string(v)) {}
    TFormatArg(const void* v) : value_(v) {}

    const std::variant<std::int64_t, double, std::string, const void*>& Value() const {
        return value_;
    }

private:
    std::variant<std::int64_t, double, std::string, const void*> value_;
};

std::string Format(std::string_view format, const std::vector<TFormatArg>& args);

// A language pack's text of that message with its arguments; the English text when the pack's
// does not fit them.
std::string FormatMessage(std::string_view packText, TMessage index,
                          const std::vector<TFormatArg>& args);

} // namespace vrk
