// settings.xml loading: the input is the file in a fresh program folder. What was read must
// come back the same after a save and a new load.

#include "FuzzSupport.h"

#include "settings/vrkSettings.h"

#include <fstream>
#include <tuple>

using namespace vrk;

namespace {

// The tuple holds references to the members of s, so it copies nothing and must not outlive the
// provider it was made from.
auto Fields(const TSettingProvider& s) {
    return std::tie(s.Alliance, s.Corporation, s.Faction, s.ProxyServer, s.ProxyPort, s.ProxyUser,
                    s.ProxyPassword);
}

// Boards are compared by position, so the same boards in another order count as different. The
// counts are compared first, which keeps b.Items(i) in range.
bool SameBoards(const TKBList& a, const TKBList& b) {
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i) {
        const TKBData& x = a.Items(i);
        const TKBData& y = b.Items(i);
        if (std::tie(x.Title, x.ImagePath, x.TemplateName, x.Environment, x.SendLooses,
                     x.Enabled) !=
            std::tie(y.Title, y.ImagePath, y.TemplateName, y.Environment, y.SendLooses, y.Enabled))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path& folder = fuzz::ProgramFolder::Get().Fresh();
    {
        // The inner block closes the stream, so the bytes are on disk before Load opens the file.
        std::ofstream f(folder / "settings.xml", std::ios::binary);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    TSettingProvider first(folder, std::make_unique<TPlainLanguageSource>());
    // Input that does not load ends the run here; the round trip is asked only of files the loader
    // accepts.
    if (!first.Load())
        return 0;
    first.Save();
    TSettingProvider second(folder, std::make_unique<TPlainLanguageSource>());
    // This load reads what Save has just written into the same folder, so a failure here means the
    // program cannot read its own output.
    VRK_FUZZ_CHECK(second.Load());
    VRK_FUZZ_CHECK(Fields(first) == Fields(second));
    VRK_FUZZ_CHECK(SameBoards(first.KBList, second.KBList));
    VRK_FUZZ_CHECK(first.Locale() == second.Locale() && first.MailCount() == second.MailCount());
    VRK_FUZZ_CHECK(first.ShowHistory() == second.ShowHistory() &&
                   first.GroupSend() == second.GroupSend() &&
                   first.ShowAllMails() == second.ShowAllMails());
    return 0;
}
