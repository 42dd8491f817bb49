/*
 * Keeps the last minimum size and asks QGroupBox again only when a value in TAsked has changed.
 */
#include "platform/qt/vrkGroupBox.h"

namespace vrk {

QSize TGroupBox::minimumSizeHint() const {
    TAsked asked{title(),  font(),      logicalDpiY(), isCheckable(),
                 isFlat(), alignment(), style(),       QWidget::minimumSizeHint()};
    if (FAsked != asked) {
        FHint = QGroupBox::minimumSizeHint();
        FAsked = std::move(asked);
    }
    return FHint;
}

} // namespace vrk
