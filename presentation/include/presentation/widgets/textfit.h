#ifndef PRESENTATION_WIDGETS_TEXTFIT_H
#define PRESENTATION_WIDGETS_TEXTFIT_H

#include "presentation/presentation_export.h"

#include <QString>

class QFont;
class QLabel;

// Gives a one-line label its own font, or, when its text is wider than room pixels in that font,
// the largest font down to minimumScale of it in which the text fits (the smallest when none
// does): a caption that shrinks a little reads, a clipped one does not. A shrunk label gets its
// inherited font back once its text fits again. True when the text fits.
PRESENTATION_EXPORT bool fitLabelFont(QLabel *label, int room, double minimumScale = 0.75);
// The width a label's text may take inside the label as laid out.
PRESENTATION_EXPORT int labelTextRoom(const QLabel *label);

// Text laid out word-wrapped in width pixels of font and at most maxHeight pixels high (0: no
// limit): a piece that cannot break and is wider than a line (a folder path, a long file name) is
// elided in its middle, so both of its ends stay readable; lines below maxHeight go, the last
// one kept ending in an ellipsis. The text itself when it fits.
PRESENTATION_EXPORT QString fitWrappedText(const QString &text, const QFont &font, int width,
                                           int maxHeight = 0);

// Shows text in a word-wrapped label as fitWrappedText fits it to the label's room, again
// whenever the label's width or font changes. When anything was cut, the whole text is the
// label's tool tip (always, with tipAlways); otherwise the label has none.
PRESENTATION_EXPORT void setFittedLabelText(QLabel *label, const QString &text, bool tipAlways = false);
// The whole text last given to setFittedLabelText; the label's own text for any other label.
PRESENTATION_EXPORT QString fittedLabelFullText(const QLabel *label);

#endif
