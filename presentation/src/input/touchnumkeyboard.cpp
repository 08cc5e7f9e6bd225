/*
 * Builds a frameless on-screen number pad and routes its input to a receiver object. A button
 * click is looked up in a key map and sent as a key event, normally to the indicator line, whose
 * event filter hands the key press to the receiver; changes of text, cursor and selection in that
 * line are written back to the receiver as properties. A side column holds the shortcut keys, in
 * two pages when there are more than four. The title row doubles as the drag handle, and open
 * shows the pad through an overlay on a main window if one is found.
 */
#include "presentation/input/touchnumkeyboard.h"

#include "../pointerposition.h"
#include "presentation/input/baseunitadapter.h"
#include "presentation/theme/thememanager.h"
#include "presentation/widgets/overlaycontainer.h"
#include "utils/widgetgeometry.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QVector>

namespace Controls {

namespace {
// Tests just the widget given, not its ancestors. Callers use it to decide whether a press in the
// title row belongs to a control or may start a drag.
bool isInteractive(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QAbstractSlider *>(widget) ||
           qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget) ||
           qobject_cast<const QAbstractSpinBox *>(widget);
}

// Compares class names along the whole inheritance chain. The substring match also accepts a name
// with a namespace in front, such as Controls::BaseUnitAdapter. The object must not be null.
bool inheritsUnitAdapter(const QObject *object)
{
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass()) {
        if (QByteArray(meta->className()).contains("BaseUnitAdapter"))
            return true;
    }
    return false;
}

using PresentationDetail::pointerGlobalPos;
} // namespace

// Plain pointers without ownership: the widgets belong to the dialog, and a spacer belongs to its
// grid for as long as it is in it.
struct TouchNumKeyboardUi
{
    QVBoxLayout *titleEditVerticalLayout = nullptr;
    QGridLayout *titleGridLayout = nullptr;
    QLabel *nameLabel = nullptr;
    QSpacerItem *titleSpacer = nullptr;
    QLineEdit *edit = nullptr;
    QLabel *errorLabel = nullptr;
    QGridLayout *basicButtonsGridLayout = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QPushButton *btn0 = nullptr, *btn1 = nullptr, *btn2 = nullptr, *btn3 = nullptr, *btn4 = nullptr;
    QPushButton *btn5 = nullptr, *btn6 = nullptr, *btn7 = nullptr, *btn8 = nullptr, *btn9 = nullptr;
    QPushButton *btnP = nullptr, *btnC = nullptr, *btnEsc = nullptr, *btnBack = nullptr;
    QPushButton *btnDown = nullptr, *btnUp = nullptr, *btnLeft = nullptr, *btnRight = nullptr;
    QPushButton *btnUnit1 = nullptr, *btnUnit2 = nullptr, *btnUnit3 = nullptr, *btnUnit4 = nullptr;
    QPushButton *btnOk = nullptr;
    QSpacerItem *spacerA = nullptr;
    QSpacerItem *spacerB = nullptr;
};

class TouchNumKeyboardPrivate
{
public:
    TouchNumKeyboardUi ui;
    // Filled once in the constructor for the fixed keys. Shortcut buttons are kept apart in
    // shortcutMap because their meaning changes with the page.
    QMap<QAbstractButton *, TouchNumKeyboard::KeySpec> keyMap;
    // The keys accepted by setShortcutKeys, six at most, including those on the page not shown.
    QList<TouchNumKeyboard::KeySpec> shortcutKeys;
    // Index of the first key on the page shown, either 0 or 3.
    int page = 0;
    // Holds the unit buttons that carry a shortcut at this moment; the button used for paging is
    // left out of it.
    QMap<QAbstractButton *, TouchNumKeyboard::KeySpec> shortcutMap;
    QVector<QPushButton *> unitButtons;
    // Not owned. The guarded pointer turns null when the receiver is deleted, so the handlers test
    // it before use.
    QPointer<QObject> receiver;
    bool indicatorPressed = false;
    int pressOutsidePolicy = TouchNumKeyboard::PressOutsideCancels;
    bool dragging = false;
    // Dialog position and pointer position at the start of a drag; dragTo works from this pair.
    QPoint dragStartPos;
    QPoint dragStartGlobal;
    Qt::Alignment windowTitleAlignment = Qt::AlignLeft;
    Qt::Alignment titleWidgetAlignment = Qt::AlignRight;
    QPointer<OverlayContainer> overlay;
    QPointer<QWidget> popupAnchor;
    QMetaObject::Connection outsideClickConnection;
    QMetaObject::Connection rejectedConnection;
    // These flags say who owns each spacer: true means the grid will delete it, false leaves that
    // to the destructor below. They must change together with each addItem or removeItem, or a
    // spacer is leaked or deleted twice.
    bool spacerAInLayout = true;
    bool spacerBInLayout = true;
    bool titleSpacerInLayout = true;

    ~TouchNumKeyboardPrivate()
    {
        // Spacers taken out of their grid are ours to delete.
        if (!spacerAInLayout)
            delete ui.spacerA;
        if (!spacerBInLayout)
            delete ui.spacerB;
        if (!titleSpacerInLayout)
            delete ui.titleSpacer;
    }

    void setupUi(TouchNumKeyboard *q)
    {
        if (q->objectName().isEmpty())
            q->setObjectName(QStringLiteral("TouchNumKeyboard"));
        // Calls the QWidget version by name, because the class's own setWindowTitle writes to
        // nameLabel, which has not been created yet.
        q->QWidget::setWindowTitle(TouchNumKeyboard::tr("Form"));

        ui.titleEditVerticalLayout = new QVBoxLayout(q);
        ui.titleEditVerticalLayout->setObjectName(QStringLiteral("titleEditVerticalLayout"));
        ui.titleEditVerticalLayout->setSpacing(0);
        ui.titleEditVerticalLayout->setContentsMargins(6, 0, 6, 6);

        ui.titleGridLayout = new QGridLayout;
        ui.titleGridLayout->setObjectName(QStringLiteral("titleGridLayout"));
        ui.titleGridLayout->setSpacing(0);
        ui.titleGridLayout->setContentsMargins(0, 0, 0, 0);
        ui.nameLabel = new QLabel(TouchNumKeyboard::tr("Name"), q);
        ui.nameLabel->setObjectName(QStringLiteral("nameLabel"));
        ui.nameLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        ui.nameLabel->setFocusPolicy(Qt::NoFocus);
        ui.titleGridLayout->addWidget(ui.nameLabel, 0, 0);
        ui.titleSpacer = new QSpacerItem(85, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        ui.titleGridLayout->addItem(ui.titleSpacer, 0, 1);
        ui.titleEditVerticalLayout->addLayout(ui.titleGridLayout);

        ui.edit = new QLineEdit(q);
        ui.edit->setObjectName(QStringLiteral("edit"));
        ui.edit->setContextMenuPolicy(Qt::NoContextMenu);
        ui.titleEditVerticalLayout->addWidget(ui.edit);

        ui.errorLabel = new QLabel(q);
        ui.errorLabel->setObjectName(QStringLiteral("errorLabel"));
        ui.errorLabel->setWordWrap(true);
        ui.errorLabel->hide();
        ui.titleEditVerticalLayout->addWidget(ui.errorLabel);

        ui.basicButtonsGridLayout = new QGridLayout;
        ui.basicButtonsGridLayout->setObjectName(QStringLiteral("basicButtonsGridLayout"));
        ui.basicButtonsGridLayout->setSpacing(3);
        const auto button = [q](const char *name, const QString &caption) {
            auto *b = new QPushButton(caption, q);
            b->setObjectName(QLatin1String(name));
            // A click must not take the focus from the indicator line or from another focus proxy,
            // since deliverKey picks its target by focus.
            b->setFocusPolicy(Qt::NoFocus);
            return b;
        };
        ui.btn7 = button("btn7", TouchNumKeyboard::tr("7"));
        ui.btn8 = button("btn8", TouchNumKeyboard::tr("8"));
        ui.btn9 = button("btn9", TouchNumKeyboard::tr("9"));
        ui.btn4 = button("btn4", TouchNumKeyboard::tr("4"));
        ui.btn5 = button("btn5", TouchNumKeyboard::tr("5"));
        ui.btn6 = button("btn6", TouchNumKeyboard::tr("6"));
        ui.btn1 = button("btn1", TouchNumKeyboard::tr("1"));
        ui.btn2 = button("btn2", TouchNumKeyboard::tr("2"));
        ui.btn3 = button("btn3", TouchNumKeyboard::tr("3"));
        ui.btn0 = button("btn0", TouchNumKeyboard::tr("0"));
        ui.btnP = button("btnP", TouchNumKeyboard::tr("."));
        ui.btnC = button("btnC", TouchNumKeyboard::tr("+/-"));
        ui.btnEsc = button("btnEsc", TouchNumKeyboard::tr("Esc"));
        ui.btnBack = button("btnBack", TouchNumKeyboard::tr("\u2190"));
        ui.btnDown = button("btnDown", TouchNumKeyboard::tr("\u25BC"));
        ui.btnUp = button("btnUp", TouchNumKeyboard::tr("\u25B2"));
        ui.btnLeft = button("btnLeft", QStringLiteral("\u25C4"));
        ui.btnRight = button("btnRight", TouchNumKeyboard::tr("\u25BA"));
        ui.btnBack->setStyleSheet(QString());
        const QPushButton *grid[4][3] = {{ui.btn7, ui.btn8, ui.btn9},
                                         {ui.btn4, ui.btn5, ui.btn6},
                                         {ui.btn1, ui.btn2, ui.btn3},
                                         {ui.btn0, ui.btnP, ui.btnC}};
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 3; ++column)
                ui.basicButtonsGridLayout->addWidget(const_cast<QPushButton *>(grid[row][column]), row,
                                                     column);
        }
        // The Up button goes in column 3, under the side column, which takes rows 0 to 3 of that
        // column.
        ui.basicButtonsGridLayout->addWidget(ui.btnEsc, 4, 0);
        ui.basicButtonsGridLayout->addWidget(ui.btnBack, 4, 1);
        ui.basicButtonsGridLayout->addWidget(ui.btnDown, 4, 2);
        ui.basicButtonsGridLayout->addWidget(ui.btnUp, 4, 3);
        ui.basicButtonsGridLayout->addWidget(ui.btnLeft, 5, 0);
        ui.basicButtonsGridLayout->addWidget(ui.btnRight, 5, 1);
        ui.btnLeft->hide();
        ui.btnRight->hide();

        ui.gridLayout_2 = new QGridLayout;
        ui.gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
        ui.gridLayout_2->setHorizontalSpacing(0);
        ui.gridLayout_2->setVerticalSpacing(3);
        const auto unitButton = [&](const char *name) {
            QPushButton *b = button(name, QString());
            b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
            return b;
        };
        ui.btnUnit1 = unitButton("btnUnit1");
        ui.btnUnit2 = unitButton("btnUnit2");
        ui.btnUnit3 = unitButton("btnUnit3");
        ui.btnUnit4 = unitButton("btnUnit4");
        ui.btnOk = unitButton("btnOk");
        ui.btnUnit2->setStyleSheet(QString());
        ui.spacerA = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        ui.spacerB = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
        ui.gridLayout_2->addWidget(ui.btnUnit1, 0, 0);
        ui.gridLayout_2->addWidget(ui.btnUnit2, 1, 0);
        ui.gridLayout_2->addWidget(ui.btnUnit3, 2, 0);
        ui.gridLayout_2->addItem(ui.spacerA, 3, 0);
        // The stretch lets the spacer row take the spare height. showSpacer changes it whenever
        // the spacer comes or goes.
        ui.gridLayout_2->setRowStretch(3, 1);
        ui.gridLayout_2->addWidget(ui.btnUnit4, 4, 0);
        ui.gridLayout_2->addItem(ui.spacerB, 5, 0);
        ui.gridLayout_2->setRowStretch(5, 1);
        ui.gridLayout_2->addWidget(ui.btnOk, 6, 0);
        // The side column is a nested grid with seven rows of its own, so its buttons need not
        // line up with the four digit rows beside it.
        ui.basicButtonsGridLayout->addLayout(ui.gridLayout_2, 0, 3, 4, 1);
        ui.titleEditVerticalLayout->addLayout(ui.basicButtonsGridLayout);

        setOkIcon(true);
    }

    // Icon and caption exclude each other, so the one not wanted is cleared first. setShortcutKeys
    // asks for the caption when there are no shortcuts and the button fills the whole side column.
    void setOkIcon(bool withIcon)
    {
        if (withIcon) {
            ui.btnOk->setText(QString());
            ui.btnOk->setIcon(ThemeManager::instance()->icon(2));
            ui.btnOk->setIconSize(QSize(25, 25));
        } else {
            ui.btnOk->setIcon(QIcon());
            ui.btnOk->setText(TouchNumKeyboard::tr("Confirm"));
        }
    }

    // Adds or removes a spacer just when its flag says the state differs, so repeated calls
    // neither insert it twice nor remove an absent one. The grid's removeItem does not delete the
    // spacer, which is what allows it to be put back later.
    void showSpacer(QSpacerItem *spacer, bool &inLayout, int row, bool show)
    {
        if (show && !inLayout) {
            ui.gridLayout_2->addItem(spacer, row, 0);
            inLayout = true;
        } else if (!show && inLayout) {
            ui.gridLayout_2->removeItem(spacer);
            inLayout = false;
        }
        // Set on both paths: an empty row that kept its stretch would still claim height.
        ui.gridLayout_2->setRowStretch(row, show ? 1 : 0);
    }

    // The map entry is what makes the button work, as a click is resolved by looking the button up
    // there and not by its caption.
    void assign(QPushButton *button, const TouchNumKeyboard::KeySpec &entrySpec)
    {
        button->setText(entrySpec.label);
        shortcutMap.insert(button, entrySpec);
        button->show();
    }
};

TouchNumKeyboard::TouchNumKeyboard(QWidget *parent) : QDialog(parent), d(new TouchNumKeyboardPrivate)
{
    // Must come first, because the rest of the constructor uses the widgets it creates.
    d->setupUi(this);
    TouchNumKeyboardUi &ui = d->ui;
    // The order is top to bottom in the side column; shortcuts are assigned and reported by
    // position in this list.
    d->unitButtons = {ui.btnUnit1, ui.btnUnit2, ui.btnUnit3, ui.btnUnit4};

    setAttribute(Qt::WA_AcceptTouchEvents);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    setWindowOpacity(0.98);
    setFocusProxy(ui.edit);

    const auto fixed = [this](QAbstractButton *button, int key, const QString &text) {
        d->keyMap.insert(button, KeySpec{key, text, text});
    };
    const QPushButton *digits[10] = {ui.btn0, ui.btn1, ui.btn2, ui.btn3, ui.btn4,
                                     ui.btn5, ui.btn6, ui.btn7, ui.btn8, ui.btn9};
    // Qt's digit key codes are consecutive, so index 7 gives Qt::Key_7 as long as the array stays
    // in numeric order.
    for (int i = 0; i < 10; ++i)
        fixed(const_cast<QPushButton *>(digits[i]), Qt::Key_0 + i, digits[i]->text());
    fixed(ui.btnP, Qt::Key_Period, ui.btnP->text());
    // From here on several keys carry empty text, so their caption is never typed as characters
    // and the receiver has to go by the key code.
    fixed(ui.btnC, Qt::Key_plusminus, QString());
    fixed(ui.btnBack, Qt::Key_Backspace, QString());
    fixed(ui.btnEsc, Qt::Key_Escape, QString());
    fixed(ui.btnUp, Qt::Key_Up, QString());
    fixed(ui.btnDown, Qt::Key_Down, QString());
    d->keyMap.insert(ui.btnOk, KeySpec{Qt::Key_Return, QString(), QStringLiteral("\n")});

    // Connects the buttons present in the map at this point; a fixed key inserted after this loop
    // would have no click handler.
    for (QAbstractButton *button : d->keyMap.keys())
        connect(button, &QAbstractButton::clicked, this, &TouchNumKeyboard::clickedKey);
    for (QPushButton *button : qAsConst(d->unitButtons))
        connect(button, &QAbstractButton::clicked, this, &TouchNumKeyboard::shortCutsKeyClicked);

    ui.edit->installEventFilter(this);
    ui.nameLabel->installEventFilter(this);
    connect(this, &QDialog::finished, this, &TouchNumKeyboard::onFinished);

    // A change of the text withdraws the last refusal message before the receiver gets the new
    // text, so a message set by the receiver in response stays visible.
    connect(ui.edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        d->ui.errorLabel->hide();
        d->ui.errorLabel->clear();
        if (d->receiver)
            d->receiver->setProperty("inputText", text);
    });
    connect(ui.edit, &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
        if (d->receiver)
            d->receiver->setProperty("cursorPos", now);
    });
    // Without a selection QLineEdit reports a start of -1 and the selected text is empty, so the
    // receiver sees -1 and 0.
    connect(ui.edit, &QLineEdit::selectionChanged, this, [this] {
        if (!d->receiver)
            return;
        d->receiver->setProperty("selectionStart", d->ui.edit->selectionStart());
        d->receiver->setProperty("selectionLen", d->ui.edit->selectedText().size());
    });

    // Brings the side column into its state without shortcuts, with the confirm button over its
    // full height.
    setShortcutKeys({});
}

TouchNumKeyboard::~TouchNumKeyboard() = default;

void TouchNumKeyboard::setReceiver(QObject *receiver)
{
    // Drops the link to the previous adapter, whose refusals would otherwise still appear on this
    // pad. On first use the connection is empty and this does nothing.
    disconnect(d->rejectedConnection);
    d->receiver = receiver;
    // A refused entry stays on the keypad with the reason under the indicator.
    if (auto *adapter = qobject_cast<BaseUnitAdapter *>(receiver)) {
        d->rejectedConnection =
            connect(adapter, &BaseUnitAdapter::inputRejected, this, [this](const QString &message) {
                d->ui.errorLabel->setText(message);
                d->ui.errorLabel->show();
            });
    }
}

QObject *TouchNumKeyboard::receiver() const
{
    return d->receiver;
}

QString TouchNumKeyboard::errorText() const
{
    return d->ui.errorLabel->text();
}

// Keeps the first six keys and returns false if more were passed: eight keys leave six in use and
// give false. Up to four get a button each, and five or six are split over two pages. With four or
// more keys the confirm button is hidden, as the column has no room left for it.
bool TouchNumKeyboard::setShortcutKeys(const QList<KeySpec> &keys)
{
    TouchNumKeyboardUi &ui = d->ui;
    d->shortcutMap.clear();
    d->shortcutKeys.clear();
    const bool result = keys.size() <= 6;
    d->shortcutKeys = keys.mid(0, 6);
    const int n = d->shortcutKeys.size();

    // An earlier call may have stretched one of these two buttons over all seven rows, so both go
    // back to their single cell before the new layout is chosen.
    ui.gridLayout_2->removeWidget(ui.btnUnit1);
    ui.gridLayout_2->removeWidget(ui.btnOk);
    ui.gridLayout_2->addWidget(ui.btnUnit1, 0, 0);
    ui.gridLayout_2->addWidget(ui.btnOk, 6, 0);
    if (n <= 1) {
        d->showSpacer(ui.spacerA, d->spacerAInLayout, 3, false);
        d->showSpacer(ui.spacerB, d->spacerBInLayout, 5, false);
        QPushButton *spanning = n == 0 ? ui.btnOk : ui.btnUnit1;
        ui.gridLayout_2->removeWidget(spanning);
        ui.gridLayout_2->addWidget(spanning, 0, 0, 7, 1);
    } else if (n <= 4) {
        d->showSpacer(ui.spacerB, d->spacerBInLayout, 5, true);
        d->showSpacer(ui.spacerA, d->spacerAInLayout, 3, false);
    } else {
        d->showSpacer(ui.spacerB, d->spacerBInLayout, 5, false);
        d->showSpacer(ui.spacerA, d->spacerAInLayout, 3, true);
    }
    d->setOkIcon(n != 0);

    if (n == 0) {
        ui.btnOk->show();
        for (QPushButton *button : qAsConst(d->unitButtons))
            button->hide();
        return true;
    }
    if (n <= 4) {
        ui.btnOk->hide();
        for (int i = 0; i < 4; ++i) {
            if (i < n)
                d->assign(d->unitButtons.at(i), d->shortcutKeys.at(i));
            else
                d->unitButtons.at(i)->hide();
        }
        if (n < 4)
            ui.btnOk->show();
        return true;
    }
    // A new set of keys starts on the first page, whatever page was shown before.
    d->page = 0;
    updateButtons();
    return result;
}

// Returns the shortcuts on the buttons at this moment, so with six keys it gives the three of the
// current page. It goes through unitButtons because the map is ordered by pointer value and not by
// position.
QList<TouchNumKeyboard::KeySpec> TouchNumKeyboard::shortcutKeys() const
{
    QList<KeySpec> shown;
    for (QPushButton *button : qAsConst(d->unitButtons)) {
        const auto it = d->shortcutMap.constFind(button);
        if (it != d->shortcutMap.constEnd())
            shown.append(it.value());
    }
    return shown;
}

// Rebuilds the side column for the current page. With five keys, page 0 shows indexes 0 to 2 and
// page 3 shows 3 and 4, which leaves the third button hidden.
void TouchNumKeyboard::updateButtons()
{
    TouchNumKeyboardUi &ui = d->ui;
    ui.btnOk->hide();
    for (QPushButton *button : qAsConst(d->unitButtons))
        button->hide();
    // Clearing the map drops the keys of the other page and keeps the fourth button, now used for
    // paging, from sending a key.
    d->shortcutMap.clear();
    ui.btnUnit4->setText(tr("More"));
    ui.btnUnit4->show();
    const int n = d->shortcutKeys.size();
    const int first = d->page == 0 ? 0 : 3;
    const int last = d->page == 0 ? qMin(3, n) : n;
    for (int i = first; i < last; ++i)
        d->assign(d->unitButtons.at(i - first), d->shortcutKeys.at(i));
}

void TouchNumKeyboard::clickedKey()
{
    // The button is known through sender(), so this works as a slot; a direct call outside a
    // signal finds no button and returns.
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    auto it = d->keyMap.constFind(button);
    if (it == d->keyMap.constEnd()) {
        it = d->shortcutMap.constFind(button);
        if (it == d->shortcutMap.constEnd())
            return;
    }
    deliverKey(it.value());
}

void TouchNumKeyboard::shortCutsKeyClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    // The caption counts as the paging button just when there are more than four keys, so a
    // shortcut labelled the same in a shorter list is still delivered.
    if (d->shortcutKeys.size() > 4 && button->text() == tr("More")) {
        d->page = d->page == 0 ? 3 : 0;
        updateButtons();
        return;
    }
    const auto it = d->shortcutMap.constFind(button);
    if (it != d->shortcutMap.constEnd())
        deliverKey(it.value());
}

// Sends a press and a release as if typed. With the indicator line as target, the press is caught
// by indicatorFilter and goes on to the receiver, while the release is left to the line itself.
void TouchNumKeyboard::deliverKey(const KeySpec &entrySpec)
{
    // An entry with this code has no key to send, so clicking it has no effect.
    if (entrySpec.key == Qt::Key_unknown)
        return;
    // Keys go to the widget that has the focus when it is the keypad's focus proxy (a step field
    // that took the keypad over); otherwise to the keypad's own indicator line, which passes them
    // on to the receiver, so the keypad works whichever window the system made active.
    QWidget *focus = QApplication::focusWidget();
    // Guarded because handling the press may close the pad and delete the target; the release is
    // then left out.
    QPointer<QWidget> target = focus && focus == focusProxy() ? focus : static_cast<QWidget *>(d->ui.edit);
    QKeyEvent press(QEvent::KeyPress, entrySpec.key, Qt::NoModifier, entrySpec.text, false, 1);
    QCoreApplication::sendEvent(target, &press);
    if (!target)
        return;
    QKeyEvent release(QEvent::KeyRelease, entrySpec.key, Qt::NoModifier, entrySpec.text, false, 1);
    QCoreApplication::sendEvent(target, &release);
}

void TouchNumKeyboard::onFinished(int) {}

// Offers the event to the receiver and returns whether it was accepted. The flag is cleared first,
// so an accepted state afterwards comes from the receiver's side.
bool TouchNumKeyboard::sendEvent(QEvent *event)
{
    event->setAccepted(false);
    if (d->receiver)
        QCoreApplication::sendEvent(d->receiver, event);
    if (event->isAccepted())
        return true;
    // Nobody took the event, so its accepted state is restored before the indicator line gets to
    // handle it.
    event->setAccepted(true);
    return false;
}

void TouchNumKeyboard::setIndicatorText(const QString &text, int selectionStart, int selectionLength,
                                        int cursorPosition)
{
    QLineEdit *edit = d->ui.edit;
    // The order matters: setCursorPosition clears a selection, so the selection comes last. For
    // "12.5" with start 0 and length 2 the line ends with "12" selected. A negative cursor
    // position means the end of the text, and a negative start means no selection.
    edit->setText(text);
    edit->setCursorPosition(cursorPosition < 0 ? text.size() : cursorPosition);
    edit->deselect();
    if (selectionStart >= 0)
        edit->setSelection(selectionStart, selectionLength);
}

QString TouchNumKeyboard::indicatorText() const
{
    return d->ui.edit->text();
}

void TouchNumKeyboard::setIndicatorTextAlignment(Qt::Alignment alignment)
{
    d->ui.edit->setAlignment(alignment);
}

Qt::Alignment TouchNumKeyboard::indicatorTextAlignment() const
{
    return d->ui.edit->alignment();
}

// Returning true withholds the event from the line edit, and false lets it act as usual. Mouse and
// wheel events are reported by signal and still reach the line.
bool TouchNumKeyboard::indicatorFilter(QEvent *event)
{
    QLineEdit *edit = d->ui.edit;
    switch (event->type()) {
    case QEvent::ContextMenu:
        event->accept();
        return true;
    case QEvent::KeyPress: {
        // Without a receiver, key presses are swallowed, so nothing can be typed into the line.
        if (!d->receiver)
            return true;
        // An adapter may decline a key, which the line edit then handles itself. Other receivers
        // get the key and the line edit never does.
        if (inheritsUnitAdapter(d->receiver)) {
            const bool escape = static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
            // The adapter may be deleted while it handles the key, so it is looked at afterwards
            // through a guarded pointer.
            QPointer<QObject> receiver = d->receiver;
            const bool filtered = sendEvent(event);
            // An adapter that is not the keypad's child cannot reject it; with the policy that
            // Esc closes the entry the keypad closes itself.
            auto *adapter = qobject_cast<BaseUnitAdapter *>(receiver.data());
            // The visibility test avoids a second reject when the key has already led to the pad
            // being closed.
            if (escape && adapter && adapter->escKeyPolicy() == BaseUnitAdapter::EscRejectDialog &&
                !qobject_cast<QDialog *>(adapter->parent()) && isVisible())
                reject();
            return filtered;
        }
        QCoreApplication::sendEvent(d->receiver, event);
        return true;
    }
    case QEvent::MouseButtonDblClick:
        // Positions are sent as character indexes in the text, not as pixels.
        emit indicatorDoubleClick(edit->cursorPositionAt(static_cast<QMouseEvent *>(event)->pos()));
        return false;
    case QEvent::MouseButtonPress:
        d->indicatorPressed = true;
        emit indicatorPress(edit->cursorPositionAt(static_cast<QMouseEvent *>(event)->pos()));
        return false;
    case QEvent::MouseButtonRelease:
        d->indicatorPressed = false;
        emit indicatorRelease(edit->cursorPositionAt(static_cast<QMouseEvent *>(event)->pos()));
        return false;
    case QEvent::MouseMove:
        // Moves are reported between a press and its release, not while the pointer merely hovers.
        if (d->indicatorPressed)
            emit indicatorMove(edit->cursorPositionAt(static_cast<QMouseEvent *>(event)->pos()));
        return false;
    case QEvent::Wheel:
        emit indicatorWheel(static_cast<QWheelEvent *>(event));
        return false;
    default:
        return false;
    }
}

bool TouchNumKeyboard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->ui.edit)
        return indicatorFilter(event);
    if (watched == d->ui.nameLabel || (watched && watched == titleWidget()))
        return titleFilter(watched, event);
    return QDialog::eventFilter(watched, event);
}

// Lets the title label and the title widget act as a drag handle for mouse and touch. An event
// that belongs to a drag is consumed; the rest falls through to the base class and so to the
// widget.
bool TouchNumKeyboard::titleFilter(QObject *watched, QEvent *event)
{
    QPoint global;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin: {
        if (!pointerGlobalPos(event, global))
            break;
        auto *widget = static_cast<QWidget *>(watched);
        // childAt expects coordinates of the widget itself, so the global position is mapped back
        // first.
        QWidget *child = widget->childAt(widget->mapFromGlobal(global));
        // A title widget that is itself a control keeps its presses.
        if ((child && isInteractive(child)) || isInteractive(widget))
            break;
        beginDrag(global);
        event->accept();
        return true;
    }
    case QEvent::MouseMove:
    case QEvent::TouchUpdate:
        // Without a drag in progress, moves stay with the title widget.
        if (!d->dragging || !pointerGlobalPos(event, global))
            break;
        dragTo(global);
        event->accept();
        return true;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (!d->dragging)
            break;
        d->dragging = false;
        event->accept();
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool TouchNumKeyboard::beginDrag(const QPoint &globalPos)
{
    d->dragging = true;
    d->dragStartPos = pos();
    d->dragStartGlobal = globalPos;
    return true;
}

void TouchNumKeyboard::dragTo(const QPoint &globalPos)
{
    // Computed from the start of the drag and not from the last move, so a correction by the clamp
    // below does not add up. With the pad at (100, 50) and the press at (120, 60), a pointer at
    // (150, 90) moves it to (130, 80).
    move(d->dragStartPos + (globalPos - d->dragStartGlobal));
    if (parentWidget())
        Utils::clampWidgetToHost(this, parentWidget());
}

// Handles touches that reach the dialog itself, beside the label and title widget covered by
// titleFilter. The begin event has to be accepted, or Qt sends no updates for that touch.
bool TouchNumKeyboard::event(QEvent *event)
{
    QPoint global;
    switch (event->type()) {
    case QEvent::TouchBegin:
        if (pointerGlobalPos(event, global)) {
            const QPoint local = mapFromGlobal(global);
            QWidget *child = childAt(local);
            if (d->ui.titleGridLayout->geometry().contains(local) && !(child && isInteractive(child))) {
                beginDrag(global);
                event->accept();
                return true;
            }
        }
        break;
    case QEvent::TouchUpdate:
        if (d->dragging && pointerGlobalPos(event, global)) {
            dragTo(global);
            event->accept();
            return true;
        }
        break;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (d->dragging) {
            d->dragging = false;
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return QDialog::event(event);
}

void TouchNumKeyboard::mousePressEvent(QMouseEvent *event)
{
    // Just the left button on the title row starts a drag, and not over a control placed there.
    if (event->button() == Qt::LeftButton && d->ui.titleGridLayout->geometry().contains(event->pos())) {
        QWidget *child = childAt(event->pos());
        if (!(child && isInteractive(child)))
            beginDrag(event->globalPos());
    }
    QDialog::mousePressEvent(event);
}

void TouchNumKeyboard::mouseMoveEvent(QMouseEvent *event)
{
    if (d->dragging)
        dragTo(event->globalPos());
    QDialog::mouseMoveEvent(event);
}

void TouchNumKeyboard::mouseReleaseEvent(QMouseEvent *event)
{
    d->dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void TouchNumKeyboard::closeEvent(QCloseEvent *event)
{
    QDialog::closeEvent(event);
}

void TouchNumKeyboard::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window; the pad then keeps its size and place.
    if (!event->spontaneous()) {
        ensurePolished();
        // The layout is settled and the size adjusted before centring, which depends on the final
        // size.
        if (layout())
            layout()->activate();
        adjustSize();
        // With an anchor the pad is not centred here, since open asks the overlay to place it
        // beside that widget.
        if (!d->popupAnchor && parentWidget())
            Utils::centerWidgetInHost(this, parentWidget());
        // Marks the position as chosen, so that QDialog::showEvent below does not move the pad to
        // a default place.
        setAttribute(Qt::WA_Moved);
        setAttribute(Qt::WA_Resized);
        // Asking for the id makes Qt create the native window now.
        if (isWindow())
            winId();
    }
    QDialog::showEvent(event);
    // A keypad of its own window takes the keyboard from the window it was opened over: typed
    // keys go to it without a click into its field.
    if (isWindow() && !event->spontaneous())
        activateWindow();
    d->ui.edit->setFocus(Qt::OtherFocusReason);
}

// Looks for a main window to host the overlay: first the window of the parent, then the first one
// among the top-level widgets. If there is none, the pad opens as an ordinary dialog.
void TouchNumKeyboard::open()
{
    QMainWindow *host = nullptr;
    if (parentWidget())
        host = qobject_cast<QMainWindow *>(parentWidget()->window());
    if (!host) {
        const QWidgetList tops = QApplication::topLevelWidgets();
        for (QWidget *top : tops) {
            if ((host = qobject_cast<QMainWindow *>(top)))
                break;
        }
    }
    if (!host) {
        QDialog::open();
        return;
    }
    // The overlay is reused while the host stays the same. The guarded pointer is null if the host
    // has been destroyed together with its overlay.
    if (!d->overlay || d->overlay->parentWidget() != host)
        d->overlay = new OverlayContainer(host);
    // The overlay outlives a single opening, so the old link is cut first; otherwise one outside
    // click would be handled once per earlier open.
    disconnect(d->outsideClickConnection);
    d->outsideClickConnection = connect(d->overlay.data(), &OverlayContainer::outsideClicked, this,
                                        &TouchNumKeyboard::handlePressOutside);
    d->overlay->showWithDialog(
        this, OverlayContainer::NoAction, false,
        d->popupAnchor ? OverlayContainer::BesideAnchor : OverlayContainer::CenterInHost, d->popupAnchor);
}

int TouchNumKeyboard::exec()
{
    QEventLoop loop;
    // Connected before opening, so that a finish at any later moment ends the loop.
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    open();
    // If the pad is already closed or was never shown, finished would not come again and the loop
    // would not end, so it is not entered.
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    return result();
}

void TouchNumKeyboard::showGlobal()
{
    // The pad blocks the application's other windows while exec runs and is set to non-modal
    // afterwards, whatever its modality was before.
    setWindowModality(Qt::ApplicationModal);
    exec();
    setWindowModality(Qt::NonModal);
}

// Translates a click outside into Return or Escape by policy and sends it straight to the
// receiver, without passing through the indicator line. Without a receiver the click has no
// effect.
void TouchNumKeyboard::handlePressOutside()
{
    if (d->pressOutsidePolicy == PressOutsideIgnored || !d->receiver)
        return;
    const bool confirm = d->pressOutsidePolicy == PressOutsideConfirms;
    const int key = confirm ? Qt::Key_Return : Qt::Key_Escape;
    const QString text = confirm ? QStringLiteral("\n") : QString();
    // The key press may end the entry and delete the receiver, in which case no release follows.
    QPointer<QObject> receiver = d->receiver;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(receiver, &press);
    if (!receiver)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(receiver, &release);
}

void TouchNumKeyboard::setPopupAnchorWidget(QWidget *anchor)
{
    // Not owned, and read when the pad is opened or shown; changing it does not move a pad already
    // on screen.
    d->popupAnchor = anchor;
}

QWidget *TouchNumKeyboard::popupAnchorWidget() const
{
    return d->popupAnchor;
}

void TouchNumKeyboard::setPressOutsidePolicy(PressOutsidePolicy policy)
{
    d->pressOutsidePolicy = policy;
}

TouchNumKeyboard::PressOutsidePolicy TouchNumKeyboard::pressOutsidePolicy() const
{
    return PressOutsidePolicy(d->pressOutsidePolicy);
}

// Sets the caption in the title row. QWidget's function of the same name is not virtual, so a call
// through a QWidget pointer changes the native title instead.
void TouchNumKeyboard::setWindowTitle(const QString &title)
{
    d->ui.nameLabel->setText(title);
}

QString TouchNumKeyboard::windowTitle() const
{
    return d->ui.nameLabel->text();
}

// Lays the title row out anew from label, spacer and optional widget. Widget and title both left
// gives widget, label, spacer in columns 0, 1, 2; widget right with title left gives label,
// spacer, widget.
void TouchNumKeyboard::placeTitleRow(QWidget *widget, Qt::Alignment widgetSide, Qt::Alignment a)
{
    QGridLayout *grid = d->ui.titleGridLayout;
    QLabel *label = d->ui.nameLabel;
    QSpacerItem *spacer = d->ui.titleSpacer;
    grid->removeWidget(label);
    if (d->titleSpacerInLayout) {
        // Taking the spacer out passes its ownership to the private class, so the flag has to
        // follow at once.
        grid->removeItem(spacer);
        d->titleSpacerInLayout = false;
    }
    if (widget)
        grid->removeWidget(widget);

    // Left wins over right, and right over centre. Vertical centring alone counts as centred, but
    // combined with left it stays left.
    const bool left = a & Qt::AlignLeft;
    const bool right = !left && (a & Qt::AlignRight);
    const bool centre = !left && !right && (a & (Qt::AlignHCenter | Qt::AlignVCenter));
    const auto putSpacer = [&](int column) {
        grid->addItem(spacer, 0, column);
        d->titleSpacerInLayout = true;
    };
    // Columns taken by the label and spacer, shifted right by one when the widget stands left.
    int offset = 0;
    if (widget) {
        if (widgetSide & Qt::AlignLeft) {
            grid->addWidget(widget, 0, 0, widgetSide);
            offset = 1;
        } else if (widgetSide & Qt::AlignRight) {
            grid->addWidget(widget, 0, 2, widgetSide);
        } else {
            return;
        }
    }
    if (left) {
        grid->addWidget(label, 0, offset, a);
        putSpacer(offset + 1);
    } else if (right) {
        putSpacer(offset);
        grid->addWidget(label, 0, offset + 1, a);
    } else if (centre) {
        // A centred label takes both columns, so the spacer stays out of the grid until another
        // alignment puts it back.
        grid->addWidget(label, 0, offset, 1, 2, a);
    }
}

void TouchNumKeyboard::setWindowTitleAlignment(Qt::Alignment alignment)
{
    QWidget *widget = titleWidget();
    placeTitleRow(widget, d->titleWidgetAlignment, alignment);
    QLabel *label = d->ui.nameLabel;
    // Aligns the text inside the label as well, testing the flags in the same order as
    // placeTitleRow so that both agree.
    if (alignment & Qt::AlignLeft)
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    else if (alignment & Qt::AlignRight)
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    else if (alignment & (Qt::AlignHCenter | Qt::AlignVCenter))
        label->setAlignment(Qt::AlignCenter);
    d->ui.titleGridLayout->invalidate();
    d->windowTitleAlignment = alignment;
}

Qt::Alignment TouchNumKeyboard::windowTitleAlignment() const
{
    return d->windowTitleAlignment;
}

// Replaces the widget in the title row; null just removes the present one. The alignment is
// remembered in both cases for later layouts of the row.
void TouchNumKeyboard::setTitleWidget(QWidget *widget, Qt::Alignment alignment)
{
    QGridLayout *grid = d->ui.titleGridLayout;
    if (QWidget *old = titleWidget()) {
        grid->removeWidget(old);
        old->removeEventFilter(this);
        // The old widget is released and hidden but not deleted, so from here on it is the
        // caller's to delete.
        old->setParent(nullptr);
        old->hide();
    }
    if (!widget) {
        grid->invalidate();
        d->titleWidgetAlignment = alignment;
        return;
    }
    widget->setParent(this);
    placeTitleRow(widget, alignment, d->windowTitleAlignment);
    const QList<QLineEdit *> edits = widget->findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits)
        edit->setContextMenuPolicy(Qt::NoContextMenu);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        edit->setContextMenuPolicy(Qt::NoContextMenu);
    // Routes its presses through titleFilter, so the pad can be dragged by this widget too.
    widget->installEventFilter(this);
    // setParent hides a widget, so it has to be shown again.
    widget->show();
    grid->invalidate();
    d->titleWidgetAlignment = alignment;
}

// Finds the widget by searching the grid instead of storing a pointer, so one that has been
// deleted, and thereby left the layout, is not returned. The spacer yields a null widget and is
// passed over.
QWidget *TouchNumKeyboard::titleWidget() const
{
    QGridLayout *grid = d->ui.titleGridLayout;
    for (int i = 0; i < grid->count(); ++i) {
        QWidget *widget = grid->itemAt(i)->widget();
        if (widget && widget != d->ui.nameLabel)
            return widget;
    }
    return nullptr;
}

} // namespace Controls
