#ifndef PRESENTATION_WIDGETS_POPUPBOUNDS_H
#define PRESENTATION_WIDGETS_POPUPBOUNDS_H

#include "presentation/presentation_export.h"

#include <QRect>
#include <QSize>

class QWidget;

namespace Presentation {

// Where a popup of anchor may go: the window of anchor on its screen when the popup fits there,
// else the screen. A menu of a side panel button stays inside the window, not past its edge.
PRESENTATION_EXPORT QRect popupBounds(const QWidget *anchor, const QSize &popup);

// Moves popup into popupBounds(anchor, ...) each time it is shown (for QMenu and other popups
// that place themselves).
PRESENTATION_EXPORT void keepPopupInWindow(QWidget *popup, QWidget *anchor);

} // namespace Presentation

#endif
