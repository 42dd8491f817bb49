/*
 * Finds a board's template by two name look-ups, title to board and board to template, and reads
 * the kinds of post from it; nothing is cached, so changed settings count at the next call.
 */
#include "batch/vrkBoardRules.h"

#include "settings/vrkSettings.h"

namespace vrk {

bool Listed(const TKBData& board) {
    return !board.Title.empty() && !board.TemplateName.empty() && board.Enabled;
}

std::vector<std::string> ListedBoards(const TSettingProvider& settings) {
    std::vector<std::string> titles;
    for (int i = 0; i < settings.KBList.Count(); ++i)
        if (Listed(settings.KBList.Items(i)))
            titles.push_back(settings.KBList.Items(i).Title);
    return titles;
}

// A switched-off board still resolves here, as Listed is not asked. The pointer leads into the
// settings' template list: don't keep it across a change there.
const TKBTemplate* BoardTemplate(const TSettingProvider& settings, const std::string& title) {
    const int kb = settings.KBList.IndexOfTitle(title);
    if (kb < 0)
        return nullptr;
    const int tpl = settings.Templates.IndexOfDescription(settings.KBList.Items(kb).TemplateName);
    return tpl < 0 ? nullptr : &settings.Templates.Items(tpl);
}

bool TakesLinks(const TSettingProvider& settings, const std::string& title) {
    const TKBTemplate* tpl = BoardTemplate(settings, title);
    return tpl && tpl->TakesKillLinks();
}

bool TakesTextMails(const TSettingProvider& settings, const std::string& title) {
    const TKBTemplate* tpl = BoardTemplate(settings, title);
    // With no template this is true while TakesLinks is false.
    return !tpl || tpl->TakesTextMails();
}

} // namespace vrk
