#include "presentation/widgets/textfit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QVariant>
#include <algorithm>

namespace {

// Marks a font this file chose, so that only such a font is ever taken back.
const char *const kFittedProperty = "fittedLabelFont";

int widestLine(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

} // namespace

int labelTextRoom(const QLabel *label)
{
    return label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
}

bool fitLabelFont(QLabel *label, int room, double minimumScale)
{
    const bool shrunk = label->property(kFittedProperty).toBool();
    const QWidget *owner = label->parentWidget();
    const QFont base = !shrunk ? label->font() : owner ? owner->font() : QApplication::font();
    const QString text = label->text();
    QFont font = base;
    bool fits = widestLine(font, text) <= room;
    // Half a point (or a pixel) at a time keeps as much of the size as the room allows.
    const bool points = base.pointSizeF() > 0;
    const double full = points ? base.pointSizeF() : double(base.pixelSize());
    const double step = points ? 0.5 : 1.0;
    for (double size = full - step; !fits && size >= full * minimumScale - 1e-9; size -= step) {
        if (points)
            font.setPointSizeF(size);
        else
            font.setPixelSize(int(size));
        fits = widestLine(font, text) <= room;
    }
    if (font == base) {
        if (shrunk) {
            label->setFont(QFont());
            label->setProperty(kFittedProperty, false);
        }
    } else if (label->font() != font) {
        label->setFont(font);
        label->setProperty(kFittedProperty, true);
    }
    return fits;
}
