#pragma once

// The commands of the program's command line, `vorkal post` and `vorkal fetch`: run on a
// QCoreApplication, with no display and no widget, on the same folders, settings, history and
// folder lock as the window.

#include <string_view>

namespace vrk {

// Whether the word names a command.
bool IsCommand(std::string_view word);
// Runs the command argv[1] and returns its exit status.
int RunCommand(int argc, char** argv);

} // namespace vrk
