#pragma once

// The one formatting routine behind every localised message. A placeholder is
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with type one of s d u x f e g n m p, and "%%" for a percent sign. Placeholders without an
// index take the arguments in order (after an indexed one, from the one that follows it).
// A placeholder without an argument, or whose type does not fit its argument, throws
// EFormatError: the text comes from a language pack and is never trusted.

#include <cstdint>
#include <initializer_list>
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

} // namespace vrk
