#pragma once

// For the test that ends the program amid a batch: with VRK_TEST_BATCH naming a text file of
// mail file paths (UTF-8, one a line), the program opens them for group send once its window
// is up, sends them to the checked killboards as the player's Send would, and quits when the
// batch is over. Without the variable nothing changes. A test hook: built into the program only
// with -DVRK_TEST_HOOKS=ON.

namespace vrk {

class TvrkMainDialog;

void StartTestBatchIfAsked(TvrkMainDialog& window);

} // namespace vrk
