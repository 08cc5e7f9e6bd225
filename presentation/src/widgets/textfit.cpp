/*
 * Makes text fit a label in two separate ways: by wrapping and shortening it, or by reducing the
 * font. setFittedLabelText stores the full text as a property of the label and installs a watcher,
 * which has refitLabel derive the shown text anew whenever size or font changes. fitLabelFont
 * works once per call and marks a font it reduced, so that a later call can undo it. No state is
 * kept outside the label.
 */
#include "presentation/widgets/textfit.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPair>
#include <QStringList>
#include <QTextLayout>
#include <QVariant>
#include <QVector>
#include <QWidget>
#include <algorithm>

namespace {

// Marks a font this file chose, so that only such a font is ever taken back.
const char *const kFittedProperty = "fittedLabelFont";

// Split by hand because horizontalAdvance measures a text as a single line.
int widestLine(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// The full text is kept apart because label->text() may hold only the shortened form.
const char *const kFullTextProperty = "fittedLabelFullText";
const char *const kTipAlwaysProperty = "fittedLabelTipAlways";

// One paragraph as word wrap lays it out in width, each line that an unbreakable piece makes
// wider than width elided in the middle.
QString elideOverwideLines(const QString &paragraph, const QFont &font, int width)
{
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);
    QString out;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QString piece = paragraph.mid(line.textStart(), line.textLength());
        if (line.naturalTextWidth() <= width) {
            out += piece;
            continue;
        }
        // The blanks word wrap left at its end are no part of what does not fit.
        int end = piece.size();
        while (end > 0 && piece.at(end - 1).isSpace())
            --end;
        // The blanks go back after the elided piece, so the next word stays separated from it.
        out += metrics.elidedText(piece.left(end), Qt::ElideMiddle, width) + piece.mid(end);
    }
    layout.endLayout();
    return out;
}

int wrappedHeight(const QFontMetrics &metrics, const QString &text, int width)
{
    return metrics.boundingRect(QRect(0, 0, width, QWIDGETSIZE_MAX), Qt::TextWordWrap, text).height();
}

// Where each line of the wrapped text starts and ends, in order.
QVector<QPair<int, int>> wrappedLines(const QString &text, const QFont &font, int width)
{
    QVector<QPair<int, int>> lines;
    int offset = 0;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // Positions are counted in the whole text, so each paragraph adds its length plus one
            // for the newline: "ab\ncd" gives {0, 2} and {3, 5}.
            lines.append({offset + line.textStart(), offset + line.textStart() + line.textLength()});
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines.append({offset, offset});
        offset += paragraph.size() + 1;
    }
    return lines;
}

void refitLabel(QLabel *label)
{
    const QString full = label->property(kFullTextProperty).toString();
    QString shown = full;
    const int room = labelTextRoom(label);
    // Before it is laid out a label's width means nothing: it gets the whole text until then.
    if (label->isVisible() && room > 0) {
        // Zero stands for no limit, used while the label has no maximum height of its own.
        int maxHeight = 0;
        if (label->maximumHeight() < QWIDGETSIZE_MAX)
            maxHeight =
                std::max(1, label->maximumHeight() - (label->height() - label->contentsRect().height()) -
                                2 * label->margin());
        shown = fitWrappedText(full, label->font(), room, maxHeight);
    }
    // Setting text can resize the label and bring the watcher back here; leaving an unchanged text
    // alone lets that settle.
    if (label->text() != shown)
        label->setText(shown);
    // The tip belongs to this function: a text shown whole clears it, unless tipAlways was asked
    // for.
    const QString tip = shown != full || label->property(kTipAlwaysProperty).toBool() ? full : QString();
    if (label->toolTip() != tip)
        label->setToolTip(tip);
}

// Fits a label's text again whenever its room can have changed.
class FittedLabelWatcher : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            refitLabel(static_cast<QLabel *>(watched));
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

// Shortens overwide lines first, then drops lines from the end until the height fits. A width of
// zero or less returns the text untouched, and a maxHeight of zero or less skips the height check.
QString fitWrappedText(const QString &text, const QFont &font, int width, int maxHeight)
{
    if (width <= 0)
        return text;
    QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (QString &paragraph : paragraphs)
        paragraph = elideOverwideLines(paragraph, font, width);
    QString fitted = paragraphs.join(QLatin1Char('\n'));
    const QFontMetrics metrics(font);
    if (maxHeight <= 0 || wrappedHeight(metrics, fitted, width) <= maxHeight)
        return fitted;
    // Too tall: the most lines that fit, the last one kept ending in an ellipsis.
    const QVector<QPair<int, int>> lines = wrappedLines(fitted, font, width);
    const QString ellipsis(QChar(0x2026));
    // All lines together are already too tall, so the search starts one below. With five lines and
    // room for three, four is tried and fails, then three returns two whole lines and a third
    // ending in the ellipsis.
    for (int kept = lines.size() - 1; kept >= 1; --kept) {
        const QPair<int, int> &last = lines.at(kept - 1);
        QString tail = fitted.mid(last.first, last.second - last.first).trimmed();
        // Characters are given up until the ellipsis fits on the same line; otherwise it could
        // wrap onto a further one.
        while (!tail.isEmpty() && metrics.horizontalAdvance(tail + ellipsis) > width)
            tail.chop(1);
        const QString candidate = fitted.left(last.first) + tail + ellipsis;
        if (wrappedHeight(metrics, candidate, width) <= maxHeight)
            return candidate;
    }
    // Reached when not even one kept line meets the height; a single elided line is the least that
    // can be shown.
    return metrics.elidedText(fitted, Qt::ElideRight, width);
}

void setFittedLabelText(QLabel *label, const QString &text, bool tipAlways)
{
    // The property doubles as the sign that a watcher is installed, so it is tested before being
    // set and repeated calls add no second one. Text set directly on the label would be replaced
    // at the next refit.
    if (!label->property(kFullTextProperty).isValid())
        label->installEventFilter(new FittedLabelWatcher(label));
    label->setProperty(kFullTextProperty, text);
    label->setProperty(kTipAlwaysProperty, tipAlways);
    refitLabel(label);
}

QString fittedLabelFullText(const QLabel *label)
{
    const QVariant full = label->property(kFullTextProperty);
    return full.isValid() ? full.toString() : label->text();
}

int labelTextRoom(const QLabel *label)
{
    // A negative indent, QLabel's default, counts as none here.
    return label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
}

bool fitLabelFont(QLabel *label, int room, double minimumScale)
{
    const bool shrunk = label->property(kFittedProperty).toBool();
    const QWidget *owner = label->parentWidget();
    // A label already shrunk carries the reduced font, so the parent's or application's font is
    // the starting point; otherwise each call would shrink it further and it could never grow
    // back.
    const QFont base = !shrunk ? label->font() : owner ? owner->font() : QApplication::font();
    const QString text = label->text();
    QFont font = base;
    bool fits = widestLine(font, text) <= room;
    // Half a point (or a pixel) at a time keeps as much of the size as the room allows.
    const bool points = base.pointSizeF() > 0;
    // pointSizeF() is negative for a font given in pixels.
    const double full = points ? base.pointSizeF() : double(base.pixelSize());
    const double step = points ? 0.5 : 1.0;
    // From 10 points with a scale of 0.9 this tries 9.5 and 9.0; the small tolerance keeps
    // rounding from skipping the last. If nothing fits, the smallest size tried is still applied
    // and false is returned.
    for (double size = full - step; !fits && size >= full * minimumScale - 1e-9; size -= step) {
        if (points)
            font.setPointSizeF(size);
        else
            font.setPixelSize(int(size));
        fits = widestLine(font, text) <= room;
    }
    if (font == base) {
        if (shrunk) {
            // An empty QFont drops the label's own font, so it inherits again.
            label->setFont(QFont());
            label->setProperty(kFittedProperty, false);
        }
    } else if (label->font() != font) {
        label->setFont(font);
        label->setProperty(kFittedProperty, true);
    }
    return fits;
}
