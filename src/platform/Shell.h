#pragma once

// Opening a file or address in the desktop's default application, and the help viewer.
// The program installs the desktop's implementation; tests install a recording one.

#include <filesystem>
#include <memory>
#include <string>

namespace vrk {

class TShell {
public:
    virtual ~TShell() = default;
    virtual bool OpenDocument(const std::filesystem::path& file) = 0;
    virtual bool OpenUrl(const std::string& url) = 0;
    // helpFile is a pack's help file or folder, topic a relative page such as sources/main.htm.
    virtual bool OpenHelp(const std::filesystem::path& helpFile, const std::string& topic) = 0;
};

TShell& Shell();
// Installs the shell used from now on; the previous one is returned.
std::unique_ptr<TShell> SetShell(std::unique_ptr<TShell> shell);

} // namespace vrk
