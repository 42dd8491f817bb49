#pragma once

// The small pictures beside a send's status: one shape and colour per outcome, a white sign on
// a filled disc with a dark rim, so that they read on light and dark palettes alike.

#include "batch/vrkSendOutcome.h"

#include <QIcon>

namespace vrk {

// An empty icon for TSendOutcome::None.
QIcon StatusIcon(TSendOutcome outcome);

} // namespace vrk
