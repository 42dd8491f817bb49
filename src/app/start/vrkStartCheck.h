#pragma once

// A start that a test of an installed program can run unattended: with VRK_START_CHECK set,
// no message box is shown, and once the window is up the program prints what it found and
// quits. The exit status is 0 only when the window showed, settings.xml was written and no
// message was asked. A test hook: built into the program only with -DVRK_TEST_HOOKS=ON.

#include <ostream>

namespace vrk {

class TvrkMainDialog;
class TProgramFolders;

bool StartCheckRequested();
// Before the window is made: every message box it would show is recorded instead.
void BeginStartCheck();
int ReportStart(TvrkMainDialog& window, const TProgramFolders& folders, std::ostream& out);
// Once the window's start is over: the report on the standard output, then the program quits
// with its status.
void ReportStartWhenStarted(TvrkMainDialog& window, const TProgramFolders& folders);

} // namespace vrk
