/*
 * Stores sealed texts by id in a text file with nothing cached: a load parses the file afresh, and
 * a save parses it, changes one entry and writes the whole set back.
 */
#pragma once

#include "platform/TokenStore.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vrk::test {

// The settings' side of the sealed store: one "id sealed" line per character in a real file,
// replaced whole (written beside, synced, renamed), as a settings file is.
class SealedFile {
public:
    explicit SealedFile(std::filesystem::path path) : path_(std::move(path)) {}

    // Both callbacks hold this, so the object must outlive the backend.
    TSealedTokenStore::TBackend Backend() {
        return {[this](std::uint64_t id, const std::string& sealed) { Write(id, sealed); },
                [this](std::uint64_t id) {
                    const auto lines = Read();
                    const auto it = lines.find(id);
                    // An id without a line gives an empty text, the same value that Write takes as
                    // a removal.
                    return it == lines.end() ? std::string() : it->second;
                }};
    }
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::map<std::uint64_t, std::string> Read() const {
        std::map<std::uint64_t, std::string> lines;
        std::istringstream in(Text());
        std::uint64_t id;
        std::string sealed;
        // Splits on whitespace, so a sealed text must contain none; a missing file reads as no
        // entries.
        while (in >> id >> sealed)
            lines[id] = sealed;
        return lines;
    }
    void Write(std::uint64_t id, const std::string& sealed) {
        auto lines = Read();
        if (sealed.empty())
            lines.erase(id);
        else
            lines[id] = sealed;
        const auto beside = path_.string() + ".new";
        {
            std::ofstream out(beside, std::ios::binary | std::ios::trunc);
            for (const auto& [i, s] : lines)
                out << i << ' ' << s << '\n';
            // Pushes the buffered bytes out so that a failed write shows in the stream before the
            // rename replaces the old file.
            out.flush();
            if (!out)
                throw std::runtime_error("cannot write " + beside);
        }
        std::filesystem::rename(beside, path_);
    }

    std::filesystem::path path_;
};

} // namespace vrk::test
