// .dat reading: the input is one history record (and its mail) in a fresh PostData folder.
// The entry it gives must survive a rewrite and a reload.

#include "FuzzSupport.h"

#include "common/Text.h"
#include "history/vrkHistory.h"

#include <fstream>

using namespace vrk;

namespace {

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Drops blank lines, so that comparing two board lists looks only at the names and their order.
std::vector<std::string> NonEmptyLines(std::string_view text) {
    std::vector<std::string> lines = SplitLines(text);
    std::erase_if(lines, [](const std::string& l) { return l.empty(); });
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string title = fuzz::Field(in, 32);
    const bool onlyNotSent = in.ConsumeBool();
    const std::string dat = in.ConsumeRemainingBytesAsString();

    const std::filesystem::path& folder = fuzz::ProgramFolder::Get().Fresh();
    const std::filesystem::path postData = folder / "PostData";
    std::filesystem::create_directories(postData);
    WriteFile(postData / "7.dat", dat);
    WriteFile(postData / "7.mail", "mail\r\n");

    THistoryProvider history(folder, 3);
    // The counter comes from the file name and must be 7 even when the record itself cannot be
    // read.
    VRK_FUZZ_CHECK(history.Counter() == 7);
    // An unreadable record may give no entry, but one file never gives two.
    VRK_FUZZ_CHECK(history.Entries().size() <= 1);
    history.SetBoardLists({title, "Alpha"}, {title});
    history.SetFilter(onlyNotSent);
    for (int i = 0; i < history.Count(); ++i)
        (void)history.Get(i);
    if (history.Entries().empty())
        return 0;

    // This has to be a copy, since Update and Reload may change the list behind a reference.
    const THistoryData before = history.Entries()[0];
    history.Update(0, {title});
    // The boards are taken after Update, which may add the title to them; name and loss flag are
    // compared with their state before it.
    const std::vector<std::string> merged = NonEmptyLines(history.Entries()[0].Boards);
    history.Reload();
    VRK_FUZZ_CHECK(history.Entries().size() == 1);
    const THistoryData& after = history.Entries()[0];
    VRK_FUZZ_CHECK(after.Name == before.Name && after.IsLoss == before.IsLoss);
    VRK_FUZZ_CHECK(NonEmptyLines(after.Boards) == merged);
    return 0;
}
