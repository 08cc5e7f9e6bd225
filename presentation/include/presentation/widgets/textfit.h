#ifndef PRESENTATION_WIDGETS_TEXTFIT_H
#define PRESENTATION_WIDGETS_TEXTFIT_H

#include "presentation/presentation_export.h"

class QLabel;

// Gives a one-line label its own font, or, when its text is wider than room pixels in that font,
// the largest font down to minimumScale of it in which the text fits (the smallest when none
// does): a caption that shrinks a little reads, a clipped one does not. A shrunk label gets its
// inherited font back once its text fits again. True when the text fits.
PRESENTATION_EXPORT bool fitLabelFont(QLabel *label, int room, double minimumScale = 0.75);
// The width a label's text may take inside the label as laid out.
PRESENTATION_EXPORT int labelTextRoom(const QLabel *label);

#endif
