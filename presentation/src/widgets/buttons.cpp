/*
 * Implements push buttons that show a name together with a second widget, such as a value text or
 * an on/off pair. The base class paints the standard push button and can turn mouse input away.
 * The layer above it puts the name label and one replaceable info widget in a grid, and the two
 * concrete buttons fill that slot through setInfoWidget(), which takes ownership and deletes what
 * was there. The value button keeps its full text apart from its label, because the label may show
 * a shortened form that is computed again on resize. The name instead shrinks its font, driven by
 * an event filter on its label.
 */
#include "presentation/widgets/buttons.h"

#include "presentation/widgets/textfit.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTouchDevice>

namespace {
// Equal to Qt's QWIDGETSIZE_MAX, the default maximum width, so setting it removes a limit set
// earlier.
constexpr int kNoMaximumWidth = 16777215;

// Keeps a button's name whole when the button is narrower than it (a long translation on a
// fixed-size button): the name shrinks a little instead of losing its end.
class NameFitter : public QObject
{
public:
    // The label is both parent and watched object, so the fitter is deleted along with it and
    // needs no cleanup of its own.
    explicit NameFitter(QLabel *label) : QObject(label), m_label(label) { label->installEventFilter(this); }
    // Runs on each resize of the label and from InfoButton::setText(), because a new text does not
    // have to change the label's size and so may bring no resize event. Wrapping labels are left
    // alone: they can take another line instead of a smaller font.
    void fit() const
    {
        // Before its first layout the label has only its default size: fitting to that would shrink
        // the name, and the page's width hint with it, until the page is first shown.
        if (!m_label->wordWrap() && m_label->testAttribute(Qt::WA_Resized))
            fitLabelFont(m_label, labelTextRoom(m_label));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // By the time a resize event is delivered the widget already has its new geometry, so the
        // room measured in fit() is the new one.
        if (watched == m_label && event->type() == QEvent::Resize)
            fit();
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel *m_label;
};

// Swaps a widget inside a layout tree while keeping its place, such as its grid cell. Each level
// is searched for direct children first, then its nested layouts in order. Returns false if the
// widget is not found, which leaves the layouts unchanged.
bool replaceInLayout(QLayout *layout, QWidget *from, QWidget *to)
{
    if (!layout)
        return false;
    // The layout hands the old widget's item back to us; dropping it would leak it.
    if (QLayoutItem *old = layout->replaceWidget(from, to, Qt::FindDirectChildrenOnly)) {
        delete old;
        return true;
    }
    // An item that holds a widget returns null from layout(), and the null check at the top turns
    // that into false, so the recursion descends into nested layouts alone.
    for (int i = 0; i < layout->count(); ++i) {
        if (replaceInLayout(layout->itemAt(i)->layout(), from, to))
            return true;
    }
    return false;
}
} // namespace

AbstractButton::AbstractButton(QWidget *parent) : QAbstractButton(parent) {}

AbstractButton::~AbstractButton() = default;

bool AbstractButton::clickable() const
{
    return m_clickable;
}

// Unlike setEnabled(false), this does not change the look of the button, since paintEvent() does
// not consult the flag.
void AbstractButton::setClickable(bool clickable)
{
    m_clickable = clickable;
}

void AbstractButton::mousePressEvent(QMouseEvent *event)
{
    // An ignored mouse event is offered to the parent widget, so a row or panel behind an
    // unclickable button can still react to the press.
    if (m_clickable)
        QAbstractButton::mousePressEvent(event);
    else
        event->ignore();
}

void AbstractButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_clickable)
        QAbstractButton::mouseReleaseEvent(event);
    else
        event->ignore();
}

void AbstractButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    // The qualified call reads the text stored in QAbstractButton. InfoButton keeps its name in a
    // child label instead, so the name is not painted a second time beneath that label.
    option.text = QAbstractButton::text();
    // initFrom() has already filled in states such as enabled, focus and hover, so these are added
    // to the state and must not overwrite it.
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    painter.drawControl(QStyle::CE_PushButton, option);
}

// The alignment and margins mirror what the name label was last given, and the setters compare
// against them to skip repeated work. From the constructor on, infoWidget points to a child of the
// button.
struct InfoButton::Private
{
    LayoutType layoutType = NameAboveInfo;
    QGridLayout *gridLayout = nullptr;
    QWidget *infoWidget = nullptr;
    QLabel *nameLabel = nullptr;
    NameFitter *nameFitter = nullptr;
    Qt::Alignment textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    QMargins textMargins;
};

InfoButton::InfoButton(QWidget *parent) : AbstractButton(parent), d(new Private)
{
    d->gridLayout = new QGridLayout(this);
    d->gridLayout->setContentsMargins(0, 0, 0, 0);
    d->gridLayout->setSpacing(0);
    d->nameLabel = new QLabel(this);
    d->nameLabel->setObjectName(QStringLiteral("nameLabel"));
    d->nameLabel->setAlignment(d->textAlignment);
    d->nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    d->nameLabel->setMinimumWidth(0);
    // An empty placeholder occupies the slot, so that setInfoWidget() has an item to replace and
    // setLayoutType() can move both widgets without null checks.
    d->infoWidget = new QWidget(this);
    d->gridLayout->addWidget(d->nameLabel, 0, 0);
    d->gridLayout->addWidget(d->infoWidget, 1, 0);
    d->gridLayout->setRowStretch(0, 1);
    d->gridLayout->setRowStretch(1, 1);
    d->nameFitter = new NameFitter(d->nameLabel);
}

InfoButton::~InfoButton() = default;

// Hides the QAbstractButton setter and writes to the label alone. The explicit fit() is needed
// because the font chosen for the old text may not suit the new one.
void InfoButton::setText(const QString &text)
{
    d->nameLabel->setText(text);
    d->nameFitter->fit();
}

QString InfoButton::text() const
{
    return d->nameLabel->text();
}

void InfoButton::setTextAlignment(Qt::Alignment alignment)
{
    if (alignment == d->textAlignment)
        return;
    d->textAlignment = alignment;
    d->nameLabel->setAlignment(alignment);
}

Qt::Alignment InfoButton::textAlignment() const
{
    return d->textAlignment;
}

void InfoButton::setTextMargins(const QMargins &margins)
{
    if (margins == d->textMargins)
        return;
    d->textMargins = margins;
    d->nameLabel->setContentsMargins(margins);
}

QMargins InfoButton::textMargins() const
{
    return d->textMargins;
}

// Takes ownership of the widget and deletes the previous one, so pointers to the old widget become
// invalid. Null, or the widget already in place, changes nothing; without the second test the
// widget would be deleted while still in use.
void InfoButton::setInfoWidget(QWidget *widget)
{
    if (!widget || widget == d->infoWidget)
        return;
    QWidget *old = d->infoWidget;
    if (widget->parentWidget() != this)
        widget->setParent(this);
    if (!replaceInLayout(d->gridLayout, old, widget))
        d->gridLayout->addWidget(
            widget, d->layoutType == InfoAboveName || d->layoutType == InfoLeftOfName ? 0 : 1, 0);
    // Deleted after the swap, when the layout holds the new widget in its place.
    delete old;
    d->infoWidget = widget;
    // setParent() hides the widget it moves, and a child added to a visible parent stays hidden
    // too, so it has to be shown explicitly.
    widget->show();
}

QWidget *InfoButton::infoWidget() const
{
    return d->infoWidget;
}

// Rebuilds the grid from the same two widgets. Row stretches outlast the removal of widgets, so
// each case sets both: stacked layouts split the height 1:1, while side-by-side layouts use 1:0 so
// that the empty second row takes no share.
void InfoButton::setLayoutType(LayoutType type)
{
    if (type == d->layoutType)
        return;
    d->layoutType = type;
    QGridLayout *grid = d->gridLayout;
    grid->removeWidget(d->nameLabel);
    grid->removeWidget(d->infoWidget);
    switch (type) {
    case NameLeftOfInfo:
        grid->addWidget(d->nameLabel, 0, 0);
        grid->addWidget(d->infoWidget, 0, 1);
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 0);
        break;
    case InfoAboveName:
        grid->addWidget(d->infoWidget, 0, 0);
        grid->addWidget(d->nameLabel, 1, 0);
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 1);
        break;
    case InfoLeftOfName:
        grid->addWidget(d->infoWidget, 0, 0);
        grid->addWidget(d->nameLabel, 0, 1);
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 0);
        break;
    case NameAboveInfo:
    default:
        grid->addWidget(d->nameLabel, 0, 0);
        grid->addWidget(d->infoWidget, 1, 0);
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 1);
        break;
    }
}

InfoButton::LayoutType InfoButton::layoutType() const
{
    return d->layoutType;
}

QGridLayout *InfoButton::gridLayout() const
{
    return d->gridLayout;
}

QLabel *InfoButton::nameLabel() const
{
    return d->nameLabel;
}

// labelText holds the full value, while valueLabel may show a cut copy of it. Code that needs the
// value must read labelText, not the text of the label.
struct LabelButton::Private
{
    QString labelText;
    Qt::Alignment labelAlignment = Qt::AlignRight | Qt::AlignVCenter;
    QMargins labelMargins;
    QFont labelFont;
    QLabel *valueLabel = nullptr;
};

LabelButton::LabelButton(QWidget *parent) : InfoButton(parent), d(new Private)
{
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("valueLabel"));
    label->setAlignment(d->labelAlignment);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setMinimumWidth(0);
    d->valueLabel = label;
    // This replaces and deletes the placeholder made by the InfoButton constructor.
    setInfoWidget(label);
}

LabelButton::~LabelButton() = default;

void LabelButton::setLabelText(const QString &text)
{
    if (text == d->labelText)
        return;
    d->labelText = text;
    d->valueLabel->setText(text);
    elidedText();
}

QString LabelButton::labelText() const
{
    return d->labelText;
}

void LabelButton::setLabelAlignment(Qt::Alignment alignment)
{
    if (alignment == d->labelAlignment)
        return;
    d->labelAlignment = alignment;
    d->valueLabel->setAlignment(alignment);
}

Qt::Alignment LabelButton::labelAlignment() const
{
    return d->labelAlignment;
}

void LabelButton::setLabelMargins(const QMargins &margins)
{
    if (margins == d->labelMargins)
        return;
    d->labelMargins = margins;
    d->valueLabel->setContentsMargins(margins);
}

QMargins LabelButton::labelMargins() const
{
    return d->labelMargins;
}

void LabelButton::setLabelFont(const QFont &font)
{
    if (font == d->labelFont)
        return;
    d->labelFont = font;
    d->valueLabel->setFont(font);
}

QFont LabelButton::labelFont() const
{
    return d->labelFont;
}

QLabel *LabelButton::label() const
{
    return d->valueLabel;
}

void LabelButton::setLabel(QLabel *label)
{
    if (!label || label == d->valueLabel)
        return;
    // The pointer moves to the new label before setInfoWidget() deletes the old one, so it does
    // not refer to a deleted label in between.
    d->valueLabel = label;
    setInfoWidget(label);
}

void LabelButton::mousePressEvent(QMouseEvent *event)
{
    AbstractButton::mousePressEvent(event);
}

void LabelButton::mouseReleaseEvent(QMouseEvent *event)
{
    AbstractButton::mouseReleaseEvent(event);
}

void LabelButton::enterEvent(QEvent *event)
{
    // Hover looks only make sense with a mouse; a touch screen leaves stale hover states.
    if (QTouchDevice::devices().isEmpty())
        InfoButton::enterEvent(event);
}

void LabelButton::leaveEvent(QEvent *event)
{
    if (QTouchDevice::devices().isEmpty())
        InfoButton::leaveEvent(event);
}

void LabelButton::resizeEvent(QResizeEvent *event)
{
    InfoButton::resizeEvent(event);
    elidedText();
}

// Works from the stored full text, so a widened button gets back characters cut earlier. Example:
// a width of 200 with label margins of 10 on both sides leaves 180. A text 250 wide loses its
// beginning and keeps its end (ElideLeft), while one 120 wide is shown whole.
void LabelButton::elidedText()
{
    QLabel *label = d->valueLabel;
    // A dynamic property, read anew at each call, so a change to it shows at the next resize or
    // new label text.
    if (property("multilineLabel").toBool()) {
        label->setWordWrap(true);
        label->setMaximumWidth(width() + 10);
        label->setText(d->labelText);
        return;
    }
    label->setWordWrap(false);
    const QMargins margins = label->contentsMargins();
    const int available = width() - margins.left() - margins.right();
    // Lifts the cap that the multi-line branch may have set on an earlier call.
    label->setMaximumWidth(kNoMaximumWidth);
    const QFontMetrics metrics(label->font());
    if (metrics.horizontalAdvance(d->labelText) >= available)
        label->setText(metrics.elidedText(d->labelText, Qt::ElideLeft, available));
    else
        label->setText(d->labelText);
}

struct SwitchButton::Private
{
    QWidget *switchContainer = nullptr;
    QPushButton *onButton = nullptr;
    QPushButton *offButton = nullptr;
    QHBoxLayout *switchLayout = nullptr;
};

SwitchButton::SwitchButton(QWidget *parent) : InfoButton(parent), d(new Private)
{
    d->switchContainer = new QWidget(this);
    d->onButton = new QPushButton(tr("On"), d->switchContainer);
    d->onButton->setObjectName(QStringLiteral("btnOn"));
    d->onButton->setCheckable(true);
    d->offButton = new QPushButton(tr("Off"), d->switchContainer);
    d->offButton->setObjectName(QStringLiteral("btnOff"));
    d->offButton->setCheckable(true);
    // Off starts checked, so the exclusive group has a checked member from the beginning and
    // status() starts as false.
    d->offButton->setChecked(true);
    d->onButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    d->offButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(d->onButton);
    group->addButton(d->offButton);
    d->switchLayout = new QHBoxLayout(d->switchContainer);
    d->switchLayout->setContentsMargins(10, 0, 10, 0);
    d->switchLayout->setSpacing(0);
    d->switchLayout->addWidget(d->onButton);
    d->switchLayout->addWidget(d->offButton);
    setInfoWidget(d->switchContainer);
    setLayoutType(NameLeftOfInfo);
    connect(group, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            &SwitchButton::onButtonClicked);
}

SwitchButton::~SwitchButton() = default;

// Emits no statusChanged, since just the group's click signal leads there. Both calls are needed:
// an exclusive group refuses to uncheck its checked button. Going from on to off, the first call
// has no effect, and checking the off button is what releases the on button.
void SwitchButton::setStatus(bool on)
{
    d->onButton->setChecked(on);
    d->offButton->setChecked(!on);
}

bool SwitchButton::status() const
{
    return d->onButton->isChecked();
}

// Reached through clicks. Clicking the half that is already checked also arrives here, so
// listeners can receive the same status twice in a row.
void SwitchButton::onButtonClicked(QAbstractButton *button)
{
    const bool on = button == d->onButton;
    setStatus(on);
    emit statusChanged(on);
}
