#pragma once

// What the command line asks before there is a window: --help and --version are answered on a
// QCoreApplication, with no display and before the program's folders are touched. Every other
// argument is left to the window, whose toolkit takes its own options (-platform, -style, ...).

#include <optional>

namespace vrk {

// The exit status when the command line was answered; nullopt when the window is to start.
std::optional<int> AnswerCommandLine(int argc, char** argv);

} // namespace vrk
