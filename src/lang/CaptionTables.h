#pragma once

// Which pack key sets which text of which control, in the order the texts are applied. The
// control names are the objectNames the windows give their controls.

#include "lang/LanguageWindows.h"

#include <array>
#include <string_view>

namespace vrk {

struct TCaptionRow {
    std::string_view Key;
    std::string_view Control; // empty: the window itself
    TCaptionProperty Property;
    int Column = 0; // 0-based, for cpColumn
    // When not empty, this control's (or action's) hint then takes the same text.
    std::string_view HintTarget = {};
    // The text for a control of a later version, which a pack of an earlier version does not
    // name. Empty for the controls every pack names, where a missing key means an empty text.
    std::string_view Fallback = {};
};

inline constexpr std::string_view kSendDialogSection = "send_dialog";
inline constexpr std::string_view kKBConfigDialogSection = "kbconfig_dialog";

// The main window. Menu items and tool buttons that show an action (mnuSend, Send1, tbSend,
// tbStop) follow the action's caption and hint by themselves.
inline constexpr std::array<TCaptionRow, 35> kSendDialogCaptions{{
    {"mnu_file", "mnuFile", TCaptionProperty::cpCaption},
    {"mnu_setting", "mnuSetting", TCaptionProperty::cpCaption, 0, "tbSetting"},
    {"mnu_signin", "mnuSignIn", TCaptionProperty::cpCaption, 0, {}, "Sign in with &EVE..."},
    {"mnu_language", "mnuLanguage", TCaptionProperty::cpCaption},
    {"mnu_showhistory", "mnuShowHistory", TCaptionProperty::cpCaption, 0, "tbShowHistory"},
    {"mnu_enablegs", "mnu_gsenable", TCaptionProperty::cpCaption, 0, "tbGSEnable"},
    {"mnu_exit", "mnuExit", TCaptionProperty::cpCaption, 0, "tbExit"},
    {"mnu_killmail", "mnuKillMail", TCaptionProperty::cpCaption},
    {"mnu_paste", "mnuPastefromClipboard", TCaptionProperty::cpCaption, 0, "tbPaste"},
    {"mnu_help", "mnuHelp", TCaptionProperty::cpCaption},
    {"mnu_open_help", "mnuOpenHelp", TCaptionProperty::cpCaption},
    {"mnu_about", "mnuAbout", TCaptionProperty::cpCaption},
    {"mnu_paste", "mnuPaste", TCaptionProperty::cpCaption},
    {"mnu_fetchnow", "mnuFetchNow", TCaptionProperty::cpCaption, 0, {}, "&Fetch kills now"},
    {"pmnu_groupsend", "mnuGroupSend1", TCaptionProperty::cpCaption},
    {"pmnu_groupsend", "mnuGroupSend", TCaptionProperty::cpCaption, 0, "tbGroupSend"},
    {"pmnu_copy", "mnuCopy", TCaptionProperty::cpCaption},
    {"pmnu_backup", "pmHistoryBackup", TCaptionProperty::cpCaption},
    {"pmnu_openkb", "mnuOpenKBInBrowser", TCaptionProperty::cpCaption},
    {"pmnu_openanswer",
     "mnuOpenAnswer",
     TCaptionProperty::cpCaption,
     0,
     {},
     "Open the saved &answer"},
    {"pmnu_openkill",
     "mnuOpenKill",
     TCaptionProperty::cpCaption,
     0,
     {},
     "Open the &kill on this board"},
    {"action_send", "acReadyToSend", TCaptionProperty::cpCaption, 0, "acReadyToSend"},
    {"action_stop", "acStop", TCaptionProperty::cpCaption, 0, "acStop"},
    {"gb_groupsend", "gbGroupSend", TCaptionProperty::cpCaption},
    {"col_path", "lvGroupSend", TCaptionProperty::cpColumn, 0},
    {"col_stat", "lvGroupSend", TCaptionProperty::cpColumn, 1},
    {"col_sendstat", "lvGroupSend", TCaptionProperty::cpColumn, 2},
    {"gb_kmdetail", "gbKillmail", TCaptionProperty::cpCaption},
    {"gb_sendlog", "gbLog", TCaptionProperty::cpCaption},
    {"gb_kblist", "gbKBList", TCaptionProperty::cpCaption},
    {"gb_history", "gbHistory", TCaptionProperty::cpCaption},
    {"col_title", "lvKBList", TCaptionProperty::cpColumn, 0},
    {"col_status", "lvKBList", TCaptionProperty::cpColumn, 1},
    {"rb_shoall", "rbShowAll", TCaptionProperty::cpCaption},
    {"rb_showsended", "rbShowSended", TCaptionProperty::cpCaption},
}};

// The killboard configuration dialog.
inline constexpr std::array<TCaptionRow, 27> kKBConfigDialogCaptions{{
    {"caption", "", TCaptionProperty::cpCaption},
    {"gb_corpdetail", "gbCorpDetail", TCaptionProperty::cpCaption},
    {"ed_corpedsc", "edCorpDescr", TCaptionProperty::cpLabel},
    {"ed_allydsc", "edAlliyDescr", TCaptionProperty::cpLabel},
    {"ed_factiondsc", "edFactionDescr", TCaptionProperty::cpLabel},
    {"gb_proxy", "gbProxy", TCaptionProperty::cpCaption},
    {"ed_proxy", "edProxy", TCaptionProperty::cpLabel},
    {"ed_port", "edPort", TCaptionProperty::cpLabel},
    {"ed_user", "edUser", TCaptionProperty::cpLabel},
    {"ed_pwd", "edPwd", TCaptionProperty::cpLabel},
    {"gb_kblist", "gbKBList", TCaptionProperty::cpCaption},
    {"btn_newkb", "btnAdd", TCaptionProperty::cpCaption},
    {"btn_delkb", "btnDel", TCaptionProperty::cpCaption},
    {"pn_kbparam", "pnKB", TCaptionProperty::cpCaption},
    {"ed_dsc", "edKBDescr", TCaptionProperty::cpLabel},
    {"ed_img", "lblImgPath", TCaptionProperty::cpCaption},
    {"hint_browse", "btnBrowse", TCaptionProperty::cpHint},
    {"ed_tpl", "lblTpl", TCaptionProperty::cpCaption},
    {"ed_tplenv", "lblTplEnv", TCaptionProperty::cpCaption},
    {"cb_sendloos", "cbSendLooses", TCaptionProperty::cpCaption},
    {"btn_apply", "btnApply", TCaptionProperty::cpCaption},
    {"btn_ok", "btnOk", TCaptionProperty::cpCaption},
    {"btn_cancel", "btnCancel", TCaptionProperty::cpCaption},
    {"cb_kbdisable", "cbKBDisabled", TCaptionProperty::cpCaption},
    {"ed_esi", "edEsi", TCaptionProperty::cpLabel, 0, {}, "ESI address:"},
    {"ed_contact", "edContact", TCaptionProperty::cpLabel, 0, {}, "Contact:"},
    {"hint_contact",
     "edContact",
     TCaptionProperty::cpHint,
     0,
     {},
     "How ESI and the killboards that take links can reach you if your calls trouble them (a "
     "mail address or a character name), sent with every call; empty: none"},
}};

} // namespace vrk
