/*
 * Shows one marker as a row with a selection mark, a name, a key and up to three values, on a
 * single line if the width allows and otherwise wrapped into the key label. The setters for texts,
 * widths and alignment store their input and run updateResponsiveLayout, which fills and sizes the
 * labels; a resize runs it too. Mouse events of the row and its labels meet in one event filter,
 * which offers a left press to a router first and otherwise emits clicked. A theme change
 * refreshes the ground, the text colour and the mark.
 */
#include "presentation/widgets/markerstatusitem.h"

#include "controls/roundlabel.h"
#include "presentation/theme/thememanager.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVector>

namespace {
// The same value as QWIDGETSIZE_MAX, which Qt reads as no upper limit.
constexpr int kNoMaximumWidth = 16777215;
}

struct MarkerStatusItem::Private
{
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *selectedStatusLabel = nullptr;
    Controls::RoundLabel *nameLabel = nullptr;
    Controls::RoundLabel *keyLabel = nullptr;
    Controls::RoundLabel *valueLabel1 = nullptr;
    Controls::RoundLabel *valueLabel2 = nullptr;
    Controls::RoundLabel *valueLabel3 = nullptr;
    // The texts are kept apart from the labels because the wrapped form merges key and values into
    // keyLabel. They also let setText detect an unchanged call.
    QString nameText, keyText, value1Text, value2Text, value3Text;
    int keyColumnWidth = 130;
    int num1Width = 70, num2Width = 70, num3Width = 70;
    bool rightAligned = false;
    std::function<bool(QMouseEvent *)> mouseEventRouter;
    // True from a press the router claimed until the release, so the moves between them go to the
    // router as well.
    bool mouseRouted = false;
    // Stays invalid until setColor is called; the theme handler relies on that to leave an
    // uncoloured row alone.
    QColor color;
};

MarkerStatusItem::MarkerStatusItem(QWidget *parent) : QWidget(parent), d(new Private)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MarkerStatusItem"));
    resize(306, 16);
    const auto tr = [](const char *text) { return QCoreApplication::translate("MarkerStatusItem", text); };
    QWidget::setWindowTitle(tr("Form"));
    d->horizontalLayout = new QHBoxLayout(this);
    d->horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    d->horizontalLayout->setSpacing(0);
    d->horizontalLayout->setContentsMargins(0, 0, 0, 0);

    d->selectedStatusLabel = new QLabel(this);
    d->selectedStatusLabel->setObjectName(QStringLiteral("selectedStatusLabel"));
    d->selectedStatusLabel->setFixedSize(10, 10);
    d->selectedStatusLabel->setScaledContents(true);
    d->nameLabel = new Controls::RoundLabel(this);
    d->nameLabel->setText(tr("M1R:"));
    d->nameLabel->setObjectName(QStringLiteral("nameLabel"));
    d->nameLabel->setFixedWidth(40);
    const auto round = [this](const char *name, const QString &placeholder) {
        auto *label = new Controls::RoundLabel(this);
        label->setObjectName(QLatin1String(name));
        label->setText(placeholder);
        return label;
    };
    d->keyLabel = round("keyLabel", tr("100.123456789GHz"));
    d->keyLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    d->valueLabel1 = round("valueLabel1", tr("  -100.33dBm"));
    d->valueLabel1->setFixedWidth(60);
    d->valueLabel2 = round("valueLabel2", tr("  -100.33dBm"));
    d->valueLabel2->setFixedWidth(100);
    d->valueLabel3 = round("valueLabel3", tr("Ls=100.000nH"));
    d->valueLabel3->setFixedWidth(100);
    for (QLabel *label : {static_cast<QLabel *>(d->nameLabel), static_cast<QLabel *>(d->keyLabel),
                          static_cast<QLabel *>(d->valueLabel1), static_cast<QLabel *>(d->valueLabel2),
                          static_cast<QLabel *>(d->valueLabel3)})
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    d->horizontalLayout->addWidget(d->selectedStatusLabel);
    d->horizontalLayout->addWidget(d->nameLabel);
    d->horizontalLayout->addWidget(d->keyLabel);
    d->horizontalLayout->addWidget(d->valueLabel1);
    d->horizontalLayout->addWidget(d->valueLabel2);
    d->horizontalLayout->addWidget(d->valueLabel3);

    d->horizontalLayout->setStretchFactor(d->keyLabel, 0);
    // Index 3 lies between the key and the first value, so spare width collects there and the
    // values sit at the right edge.
    d->horizontalLayout->insertStretch(3, 1);
    setMinimumWidth(0);
    setMaximumWidth(kNoMaximumWidth);
    d->valueLabel2->setContentsMargins(12, 0, 0, 0);
    d->valueLabel3->setContentsMargins(12, 0, 0, 0);
    d->keyLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // A press on a label reaches the label and not the row, so each label gets the filter. The row
    // filters itself too, which sends presses on its bare areas down the same path.
    installEventFilter(this);
    for (QLabel *label : {static_cast<QLabel *>(d->nameLabel), static_cast<QLabel *>(d->keyLabel),
                          static_cast<QLabel *>(d->valueLabel1), static_cast<QLabel *>(d->valueLabel2),
                          static_cast<QLabel *>(d->valueLabel3), d->selectedStatusLabel})
        label->installEventFilter(this);
    const QList<QLabel *> labels = findChildren<QLabel *>();
    // With this policy a label leaves the context menu to its parent, so the labels' own text menu
    // does not appear.
    for (QLabel *label : labels)
        label->setContextMenuPolicy(Qt::NoContextMenu);
    // The name and the values take the theme's readout ground, a step off the plot's, so a trace
    // colour reads on them in either theme and a trace under them is only a shade.
    const auto paintPills = [this] {
        const QColor ground =
            Controls::ThemeManager::instance()->getColor(QStringLiteral("readoutGroundColor"));
        for (Controls::RoundLabel *label :
             {d->nameLabel, d->keyLabel, d->valueLabel1, d->valueLabel2, d->valueLabel3}) {
            // Works on a copy of the label's palette and changes only the Window role, so its
            // other colours stay.
            QPalette palette = label->palette();
            palette.setColor(QPalette::Window, ground);
            label->setPalette(palette);
        }
    };
    paintPills();
    // The text's shade follows the ground of the theme shown now, not the one the row was made in.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            [this, paintPills] {
                // The lambda is captured by copy, because the local one ends with the constructor.
                paintPills();
                if (d->color.isValid())
                    setColor(d->color);
                // A non-empty path means the row is selected. The call finds the other theme's
                // path, which differs from the stored one, and so loads the new mark.
                if (!d->selectedStatusLabel->property("PixmapPath").toString().isEmpty())
                    setSelectedStatus(true);
            });
}

MarkerStatusItem::~MarkerStatusItem() = default;

void MarkerStatusItem::setText(const QString &name, const QString &key, const QString &value1,
                               const QString &value2, const QString &value3)
{
    // Equal texts end here, so frequent updates with the same readout cost no new layout.
    if (name == d->nameText && key == d->keyText && value1 == d->value1Text && value2 == d->value2Text &&
        value3 == d->value3Text)
        return;
    d->nameText = name;
    d->keyText = key;
    d->value1Text = value1;
    d->value2Text = value2;
    d->value3Text = value3;
    updateResponsiveLayout();
}

void MarkerStatusItem::setKeyColumnWidth(int width)
{
    // Clamping comes before the comparison, so 5 and 20 count as the same width and the second
    // call changes nothing.
    width = qMax(width, 20);
    if (width == d->keyColumnWidth)
        return;
    d->keyColumnWidth = width;
    updateResponsiveLayout();
}

int MarkerStatusItem::keyColumnWidth() const
{
    return d->keyColumnWidth;
}

void MarkerStatusItem::setNumLabelWidth(int width1, int width2, int width3)
{
    // Negative widths count as 0, again before the comparison.
    width1 = qMax(width1, 0);
    width2 = qMax(width2, 0);
    width3 = qMax(width3, 0);
    if (width1 == d->num1Width && width2 == d->num2Width && width3 == d->num3Width)
        return;
    d->num1Width = width1;
    d->num2Width = width2;
    d->num3Width = width3;
    updateResponsiveLayout();
}

QVector<int> MarkerStatusItem::numLabelWidths() const
{
    return {d->num1Width, d->num2Width, d->num3Width};
}

void MarkerStatusItem::setRightAligned(bool rightAligned)
{
    if (rightAligned == d->rightAligned)
        return;
    // Only the wrapped form uses this flag; on a single line the key stays left and the values
    // right.
    d->rightAligned = rightAligned;
    updateResponsiveLayout();
}

void MarkerStatusItem::setLayoutWidth(int width)
{
    // Never narrower than its widest value: a wrapped row keeps every value inside its box.
    setFixedWidth(qMax(width, minimumWrappedWidth()));
    // A hidden widget gets its resize event only when it is shown, so the layout, and with it the
    // row's height, is brought up to date by hand.
    if (!isVisible())
        updateResponsiveLayout();
}

int MarkerStatusItem::preferredSingleLineWidth() const
{
    // The 50 is the mark of 10 plus the name of 40. With the default widths a row with only the
    // first value needs 50 + 130 + 70 = 250, and one with all three needs 390. The first value
    // counts even when empty, because its label is shown on a single line regardless.
    return 50 + d->keyColumnWidth + d->num1Width + (d->value2Text.isEmpty() ? 0 : d->num2Width) +
           (d->value3Text.isEmpty() ? 0 : d->num3Width);
}

void MarkerStatusItem::setSelectedStatus(bool selected)
{
    // The dark theme's yellow mark vanishes on the light ground: there it is a deep amber.
    const QString path = !selected ? QString()
                         : Controls::ThemeManager::instance()->isLightTheme()
                             ? QStringLiteral(":/image/resource/marker_selected_light.svg")
                             : QStringLiteral(":/image/resource/marker_selected.svg");
    // An unset property also reads as an empty string. The isValid test keeps the first call with
    // false from passing as unchanged.
    if (d->selectedStatusLabel->property("PixmapPath").toString() == path &&
        d->selectedStatusLabel->property("PixmapPath").isValid())
        return;
    d->selectedStatusLabel->setProperty("PixmapPath", path);
    d->selectedStatusLabel->setPixmap(path.isEmpty() ? QPixmap() : QPixmap(path));
}

void MarkerStatusItem::setColor(const QColor &color)
{
    // Stores the colour as given, not the adjusted one, so a theme change starts from the true hue
    // again.
    d->color = color;
    // The trace's hue, as dark (or light) as the ground needs for small text.
    setStyleSheet(
        QStringLiteral("color:%0;").arg(Controls::ThemeManager::instance()->legibleHue(color).name()));
}

void MarkerStatusItem::setBold(bool bold)
{
    QFont f = font();
    // On the weight scale of Qt 5, 75 is QFont::Bold and 50 is QFont::Normal.
    f.setWeight(bold ? 75 : 50);
    setFont(f);
}

void MarkerStatusItem::setMouseEventRouter(std::function<bool(QMouseEvent *)> router)
{
    // An empty function turns routing off; eventFilter tests for it before each call.
    d->mouseEventRouter = std::move(router);
}

// Fills lines greedily, word by word. If the width holds "Ls=1 R=2" but not "Ls=1 R=2 C=3", the
// result is "Ls=1 R=2", a newline and "C=3". Runs of spaces shrink to one and leading padding is
// dropped. An empty text or a width below 1 returns the text unchanged.
QString MarkerStatusItem::wrapTextToWidth(const QString &text, int width) const
{
    if (text.isEmpty() || width < 1)
        return text;
    const QFontMetrics metrics(d->keyLabel->font());
    QString result;
    QString line;
    const auto closeLine = [&] {
        // The newline goes before each line but the first, so the result has none at its end and
        // the line count by newlines is right.
        if (!result.isEmpty())
            result += QLatin1Char('\n');
        result += line;
        line.clear();
    };
    // Lines break between values, never inside one: a value wider than the width keeps a line
    // of its own and the label widens to it (minimumWrappedWidth).
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // The test for an empty line keeps an overwide first word from closing a line that holds
        // nothing.
        if (!line.isEmpty() && metrics.horizontalAdvance(joined) > width) {
            closeLine();
            line = word;
        } else {
            line = joined;
        }
    }
    // The loop closes a line only when the next word overflows it, so the last one is still open
    // here.
    if (!line.isEmpty())
        closeLine();
    return result;
}

// Measures with keyLabel's font, because in the wrapped form that label draws all the texts. The
// split has to stay the same as in wrapTextToWidth, or the widest piece found here would not be
// the widest one drawn.
int MarkerStatusItem::widestValueWidth() const
{
    const QFontMetrics metrics(d->keyLabel->font());
    int widest = 0;
    for (const QString &text : {d->keyText, d->value1Text, d->value2Text, d->value3Text})
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = qMax(widest, metrics.horizontalAdvance(word));
    return widest;
}

int MarkerStatusItem::minimumWrappedWidth() const
{
    // The 50 covers mark and name, the 2 is the same slack that updateResponsiveLayout adds. A
    // widest word of 88 gives 140, which leaves the key label exactly the 90 it asks for.
    return 50 + widestValueWidth() + 2;
}

void MarkerStatusItem::updateResponsiveLayout()
{
    const int required = preferredSingleLineWidth();
    // A row without a width yet is laid out as if everything fitted.
    const int available = width() > 0 ? width() : required;
    d->nameLabel->setText(d->nameText);
    // An exact fit still counts as one line: with all three values and the default widths, 390
    // stays single and 389 wraps.
    if (available >= required) {
        d->keyLabel->setWordWrap(false);
        d->keyLabel->setText(d->keyText);
        d->keyLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        d->keyLabel->setFixedWidth(d->keyColumnWidth);
        d->nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        d->selectedStatusLabel->setAlignment(Qt::AlignCenter);
        const struct
        {
            Controls::RoundLabel *label;
            const QString &text;
            int width;
            bool always;
        } values[] = {{d->valueLabel1, d->value1Text, d->num1Width, true},
                      {d->valueLabel2, d->value2Text, d->num2Width, false},
                      {d->valueLabel3, d->value3Text, d->num3Width, false}};
        for (const auto &value : values) {
            value.label->setText(value.text);
            value.label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Visibility is set both ways, because an earlier wrapped layout may have hidden the
            // value labels.
            const bool visible = value.always || !value.text.isEmpty();
            value.label->setVisible(visible);
            if (visible)
                value.label->setFixedWidth(value.width);
        }
        setFixedHeight(qMax(fontMetrics().height() + 2, 16));
        return;
    }
    const Qt::Alignment top =
        d->rightAligned ? (Qt::AlignTop | Qt::AlignRight) : (Qt::AlignTop | Qt::AlignLeft);
    d->nameLabel->setAlignment(top);
    d->selectedStatusLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Their texts are merged into keyLabel below; left visible, they would show the values twice
    // and take up width.
    d->valueLabel1->hide();
    d->valueLabel2->hide();
    d->valueLabel3->hide();
    // What is left beside mark and name, but at least the widest word plus 2. With a widest word
    // of 90, a row of 200 wraps at 150 and a row of 120 at 92 instead of 70.
    const int wrapWidth = qMax(qMax(available - 50, 20), widestValueWidth() + 2);
    const QString key = wrapTextToWidth(d->keyText, wrapWidth);
    QStringList parts;
    for (const QString &value : {d->value1Text, d->value2Text, d->value3Text}) {
        if (!value.isEmpty())
            parts << value;
    }
    const QString values = wrapTextToWidth(parts.join(QLatin1Char(' ')), wrapWidth);
    // The values start on a line below the key, and without values no empty line is added.
    const QString text = values.isEmpty() ? key : key + QLatin1Char('\n') + values;
    // The breaks are already in the text; wrapping by the label as well could add lines that the
    // height below does not count.
    d->keyLabel->setWordWrap(false);
    d->keyLabel->setText(text);
    d->keyLabel->setAlignment(top);
    d->keyLabel->setFixedWidth(wrapWidth);
    const int lines = qMax(1, text.count(QLatin1Char('\n')) + 1);
    // As tall as the lines are drawn, which a font with a negative leading makes taller than
    // its line spacing says: the last line ("Ls=19.559nH") is never cut.
    const QFontMetrics metrics(d->keyLabel->font());
    // The rectangle has practically no height limit, so the result is what the text needs at this
    // width.
    const int drawn = metrics.boundingRect(QRect(0, 0, wrapWidth, QWIDGETSIZE_MAX), int(top), text).height();
    // When this runs from resizeEvent, the new height causes another resize. The height depends on
    // width, texts and font but not on the old height, so the second pass finds the same value and
    // the cycle ends.
    setFixedHeight(qMax(metrics.lineSpacing() * lines, drawn) + 2);
}

bool MarkerStatusItem::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A left press goes to the router first, and returning true claims the whole gesture. The
        // event arrives as the watched widget got it, so its local position is relative to that
        // label while its global position is not.
        if (mouse->button() == Qt::LeftButton && d->mouseEventRouter && d->mouseEventRouter(mouse)) {
            d->mouseRouted = true;
            return true;
        }
        // Other buttons and left presses the router declines count as a click. They are consumed
        // too, so a label starts no text selection.
        emit clicked();
        return true;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        if (!d->mouseRouted)
            break;
        // The router may have been replaced or cleared since the press, so it is tested again. Its
        // return value no longer matters, because the gesture is already claimed.
        if (d->mouseEventRouter)
            d->mouseEventRouter(static_cast<QMouseEvent *>(event));
        // Reset after the router has seen the release, so that it can finish its own drag first.
        if (event->type() == QEvent::MouseButtonRelease)
            d->mouseRouted = false;
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MarkerStatusItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width decides between the single line and the wrapped form, so each delivered resize
    // chooses anew.
    updateResponsiveLayout();
}
