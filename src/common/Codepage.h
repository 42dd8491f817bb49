#pragma once

// Conversions at the edges of the program: its text is windows-1251, the world around it
// (file names, libxml2, Qt) speaks UTF-8.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vrk {

std::string Cp1251ToUtf8(std::string_view text);
// A character that windows-1251 cannot hold becomes "?".
std::string Utf8ToCp1251(std::string_view text);
// std::nullopt when windows-1251 cannot hold every character (or the text is no valid UTF-8).
std::optional<std::string> Utf8ToCp1251Exact(std::string_view text);

// A relative name read from a file may use "\" as on Windows.
std::filesystem::path PathFromText(std::string_view cp1251);
std::string TextFromPath(const std::filesystem::path& path);

} // namespace vrk
