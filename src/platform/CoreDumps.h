#pragma once

// The program holds passwords in the clear while it runs (the proxy's, the boards' variables);
// a core dump of it would write them to disk, where anybody who collects crash reports finds
// them.

namespace vrk {

// No core dump of this process, and no other process of the user may read its memory.
void KeepSecretsOutOfCoreDumps();

} // namespace vrk
