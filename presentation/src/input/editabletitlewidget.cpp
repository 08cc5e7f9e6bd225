/*
 * Joins a line edit, an on-screen number keyboard and a unit adapter into one entry field. The
 * line edit's text and cursor are copied to the adapter; confirm, step, point and sign keys are
 * filtered out and sent to it, and its signals come back through setEditorText. While the field is
 * being edited the keyboard's focus proxy points at the line edit. An entry ends with Return or
 * Escape, or is confirmed when focus leaves the field for anything that does not count as the
 * keyboard. The entryCommitted flag keeps one entry from being confirmed twice.
 */
#include "presentation/input/editabletitlewidget.h"

#include "presentation/input/baseunitadapter.h"
#include "presentation/input/touchnumkeyboard.h"
#include "presentation/theme/thememanager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace Controls {

// Keyboard and adapter are guarded pointers and may go away before the widget, so methods test
// them before use.
struct IEditableTitleWidget::Private
{
    QPointer<TouchNumKeyboard> keyboard;
    QPointer<BaseUnitAdapter> unitAdapter;
    bool entryCommitted = false;
    // The proxy the keyboard had before this field took over; it means something only while
    // focusProxyOverridden is true.
    QPointer<QWidget> savedFocusProxy;
    bool focusProxyOverridden = false;
    QStringList dummyDisplayUnits;
};

IEditableTitleWidget::IEditableTitleWidget(TouchNumKeyboard *keyboard, BaseUnitAdapter *unitAdapter,
                                           QWidget *parent)
    : QWidget(parent), d(new Private)
{
    d->keyboard = keyboard;
    d->unitAdapter = unitAdapter;
    if (unitAdapter) {
        // Both signals carry text, selection start, selection length and cursor in this order; the
        // fifth value of cursorPosCrossUnit, the position that crossed into the unit, is not
        // needed.
        connect(unitAdapter, &BaseUnitAdapter::cursorPosCrossUnit, this,
                [this](const QString &text, int start, int length, int cursor, int) {
                    setEditorText(text, start, length, cursor);
                });
        connect(unitAdapter, &BaseUnitAdapter::specialKeyHandled, this,
                [this](const QString &text, int start, int length, int cursor) {
                    setEditorText(text, start, length, cursor);
                });
    }
}

IEditableTitleWidget::~IEditableTitleWidget() = default;

void IEditableTitleWidget::setDummyDisplayUnits(const QStringList &units)
{
    d->dummyDisplayUnits = units;
}

TouchNumKeyboard *IEditableTitleWidget::keyboard() const
{
    return d->keyboard;
}

BaseUnitAdapter *IEditableTitleWidget::unitAdapter() const
{
    return d->unitAdapter;
}

bool IEditableTitleWidget::entryCommitted() const
{
    return d->entryCommitted;
}

void IEditableTitleWidget::setEntryCommitted(bool committed)
{
    d->entryCommitted = committed;
}

void IEditableTitleWidget::onFocus()
{
    // A new entry starts open, so leaving it later will confirm it.
    d->entryCommitted = false;
    if (!d->unitAdapter)
        return;
    QStringList units = d->unitAdapter->availableUnits();
    // The substitute units are for show: the adapter does not offer them, so its conversion
    // ignores one sent as the key's unit and goes by the text.
    if (units.isEmpty())
        units = d->dummyDisplayUnits;
    if (d->keyboard) {
        // Each unit key is given the Return code, the key on which the adapter confirms.
        QList<TouchNumKeyboard::KeySpec> keys;
        for (const QString &unit : qAsConst(units))
            keys.append(TouchNumKeyboard::KeySpec{Qt::Key_Return, unit, unit});
        d->keyboard->setShortcutKeys(keys);
        d->keyboard->setReceiver(d->unitAdapter);
    }
    QPointer<BaseUnitAdapter> adapter = d->unitAdapter;
    // Put off until control returns to the event loop, so the selection is made after the current
    // focus change has been handled. The adapter may be destroyed by then, hence the guarded copy.
    QTimer::singleShot(0, this, [adapter] {
        if (!adapter)
            return;
        const QString text = adapter->getInputText();
        // Selects the number without its minus sign and unit: "-2.7 GHz" has n = 5 and s = 1, so 4
        // characters from position 1 are selected and the cursor goes to 5. Typing then replaces
        // the digits and keeps the sign.
        const int n = text.size() - adapter->getCurrentUnit().size();
        const int s = text.startsWith(QLatin1Char('-')) ? 1 : 0;
        emit adapter->specialKeyHandled(text, s, n - s, n);
    });
}

void IEditableTitleWidget::overrideKeyboardFocusProxy(QWidget *proxy)
{
    if (!d->keyboard || !proxy)
        return;
    // The old proxy is saved on the first call alone. Saving again on a repeated onFocus would
    // store the line edit and lose the proxy to restore.
    if (!d->focusProxyOverridden) {
        d->savedFocusProxy = d->keyboard->focusProxy();
        d->focusProxyOverridden = true;
    }
    d->keyboard->setFocusProxy(proxy);
}

void IEditableTitleWidget::restoreKeyboardFocusProxy()
{
    if (!d->keyboard || !d->focusProxyOverridden)
        return;
    // If the saved proxy was destroyed in the meantime this passes null, which leaves the keyboard
    // without a proxy.
    d->keyboard->setFocusProxy(d->savedFocusProxy);
    d->savedFocusProxy = nullptr;
    d->focusProxyOverridden = false;
}

bool IEditableTitleWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !d->unitAdapter)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The adapter gets the key before the focus moves, while this entry is still the active
        // one.
        QCoreApplication::sendEvent(d->unitAdapter, event);
        // Set for Escape as well, and before the focus moves, so the focus change cannot confirm
        // the entry again.
        d->entryCommitted = true;
        // Must come before setFocus: with the proxy still in place, the keyboard would hand the
        // focus straight back to the line edit.
        restoreKeyboardFocusProxy();
        if (d->keyboard)
            d->keyboard->setFocus(Qt::OtherFocusReason);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Period:
    case Qt::Key_plusminus:
        // Consumed here so the line edit does not act on them too; a point would otherwise be
        // inserted twice, once by each side.
        QCoreApplication::sendEvent(d->unitAdapter, event);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void IEditableTitleWidget::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}

struct EditableWidget::Private
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *stepLabel = nullptr;
    QLineEdit *stepEdit = nullptr;
};

EditableWidget::EditableWidget(TouchNumKeyboard *pad, BaseUnitAdapter *adapter, QWidget *parent)
    : IEditableTitleWidget(pad, adapter, parent), d(new Private)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("StepEditWidget"));
    QWidget::setWindowTitle(QCoreApplication::translate("StepEditWidget", "Form"));
    d->verticalLayout = new QVBoxLayout(this);
    d->verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    d->verticalLayout->setSpacing(0);
    d->verticalLayout->setContentsMargins(3, 3, 6, 3);
    d->stepLabel = new QLabel(QCoreApplication::translate("StepEditWidget", "Step"), this);
    d->stepLabel->setObjectName(QStringLiteral("stepLabel"));
    d->verticalLayout->addWidget(d->stepLabel);
    d->stepEdit = new QLineEdit(this);
    d->stepEdit->setObjectName(QStringLiteral("stepEdit"));
    d->verticalLayout->addWidget(d->stepEdit);

    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &EditableWidget::onThemeChanged);
    // The adapter works out points, signs and units from these two properties, so every edit and
    // cursor move has to reach it.
    connect(d->stepEdit, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (BaseUnitAdapter *adapter = unitAdapter())
            adapter->setProperty("inputText", text);
    });
    connect(d->stepEdit, &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
        if (BaseUnitAdapter *adapter = unitAdapter())
            adapter->setProperty("cursorPos", now);
    });
    // The base class's eventFilter then sees the line edit's keys before the line edit does.
    d->stepEdit->installEventFilter(this);
    // Watched for the whole application, because whether an entry ends depends on which widget
    // receives the focus.
    connect(qApp, &QApplication::focusChanged, this, &EditableWidget::onApplicationFocusChanged);
}

EditableWidget::~EditableWidget() = default;

void EditableWidget::onFocus()
{
    IEditableTitleWidget::onFocus();
    if (keyboard() && d->stepEdit)
        overrideKeyboardFocusProxy(d->stepEdit);
}

void EditableWidget::setEditorText(QString text, int selectionStart, int selectionLength, int cursorPosition)
{
    // The order matters: setText moves the cursor to the end, and placing the cursor clears a
    // selection, so the selection is set last.
    d->stepEdit->setText(text);
    d->stepEdit->setCursorPosition(cursorPosition);
    d->stepEdit->deselect();
    d->stepEdit->setSelection(selectionStart, selectionLength);
}

void EditableWidget::mousePressEvent(QMouseEvent *event)
{
    // A click on the label or frame also starts editing; the focus change then calls onFocus.
    d->stepEdit->setFocus(Qt::OtherFocusReason);
    IEditableTitleWidget::mousePressEvent(event);
}

void EditableWidget::paintEvent(QPaintEvent *event)
{
    IEditableTitleWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(ThemeManager::instance()->borderColor(), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel beyond the given size, so the size is reduced by 1 to
    // keep the right and bottom edges inside the widget.
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void EditableWidget::onThemeChanged()
{
    update();
}

// Starts an entry when the line edit gains focus and ends it when the line edit loses it. Other
// focus changes are ignored.
void EditableWidget::onApplicationFocusChanged(QWidget *old, QWidget *now)
{
    if (now && now == d->stepEdit)
        onFocus();
    if (!old || old != d->stepEdit)
        return;
    TouchNumKeyboard *pad = keyboard();
    // Moving to the keyboard or a widget inside it keeps the entry open. The exception is the
    // keyboard's direct child named "edit", which counts as leaving.
    if (pad && now && (now == pad || pad->isAncestorOf(now)) &&
        !(now->parentWidget() == pad && now->objectName() == QLatin1String("edit")))
        return;
    if (!entryCommitted()) {
        // Set before the key is sent, because handling it can move the focus and call this method
        // again.
        setEntryCommitted(true);
        // Leaving confirms like a typed Return: the press passes through the event filter to the
        // adapter, and its line break text means that no unit key was used. This also happens when
        // no widget has focus afterwards.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\n"));
        QCoreApplication::sendEvent(d->stepEdit, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\n"));
        QCoreApplication::sendEvent(d->stepEdit, &release);
    }
    // Does nothing if the event filter has already restored the proxy; it is needed when the entry
    // was committed without it.
    restoreKeyboardFocusProxy();
    emit focusedOut();
}

} // namespace Controls
