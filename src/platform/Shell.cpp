/*
 * Holds the process's one current shell and starts with a fallback whose calls all return false.
 */
#include "platform/Shell.h"

namespace vrk {
namespace {

// Until the program installs the desktop's shell nothing can be opened.
class TNoShell : public TShell {
public:
    bool OpenDocument(const std::filesystem::path&) override { return false; }
    bool OpenUrl(const std::string&) override { return false; }
    bool OpenHelp(const std::filesystem::path&, const std::string&) override { return false; }
};

std::unique_ptr<TShell>& Current() {
    static std::unique_ptr<TShell> shell = std::make_unique<TNoShell>();
    return shell;
}

} // namespace

TShell& Shell() {
    return *Current();
}

// The old shell is moved out first, so the assignment cannot destroy it; null brings the refusing
// fallback back, so Shell() still has an object to return.
std::unique_ptr<TShell> SetShell(std::unique_ptr<TShell> shell) {
    auto previous = std::move(Current());
    Current() = shell ? std::move(shell) : std::make_unique<TNoShell>();
    return previous;
}

} // namespace vrk
