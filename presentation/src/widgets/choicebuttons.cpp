/*
 * Implements a popup list of choices and two buttons that open it: one remembers a current value,
 * the other acts as a menu. A button first gives the popup its width and current entry, then calls
 * popup() to compute the size, then show(); the Show event, caught by the button's event filter,
 * places the popup using that size. A click on an entry travels back as currentItemChanged with
 * the entry's text, which the button maps to a number. Closing the popup starts a 200 ms guard
 * timer in the button, so the click that closed it does not open it again.
 */
#include "presentation/widgets/choicebuttons.h"

#include "presentation/widgets/popupbounds.h"
#include "utils/widgetgeometry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace Presentation {
// Prefers the place below the button and flips above it when the popup would come closer than 5
// pixels to the lower edge. Example with a gap of 4: button top 700, height 40, popup height 300,
// available height 1000 from 0. Below gives 744, and 744 + 300 = 1044 exceeds 995, so the top
// becomes 700 - 300 - 4 = 396.
QPoint popupTopLeft(const QRect &buttonGlobal, const QSize &popup, const QRect &available, int gap)
{
    // Top plus height is used because QRect::bottom() is one less than that for historical reasons
    // in Qt.
    QPoint wanted(buttonGlobal.left(), buttonGlobal.top() + buttonGlobal.height() + gap);
    if (wanted.y() + popup.height() > available.top() + available.height() - 5)
        wanted.setY(buttonGlobal.top() - popup.height() - gap);
    return Utils::boundedTopLeft(wanted, popup, available, 5);
}
} // namespace Presentation

struct PopupWidget::Private
{
    QLabel *popupTitleLabel = nullptr;
    QVBoxLayout *popupLayout = nullptr;
    QListWidget *listWidget = nullptr;
    QListView::ViewMode viewMode = QListView::ListMode;
    QPoint titleDragOffset;
    bool titleDragging = false;
    int widgetFixedWidth = 100;
    int iconWidth = 120;
    int iconHeight = 100;
    int itemCountPerRow = 4;
    // The last accepted choice. A click is reported when its text differs from this, independently
    // of which row the list widget highlights.
    QString currentText;
    Qt::Alignment itemTextAlignment = Qt::AlignLeft | Qt::AlignVCenter;

    // Exact match on the visible text. With duplicate texts the first row wins, so entries need
    // distinct texts to be told apart.
    QListWidgetItem *find(const QString &text) const
    {
        for (int i = 0; i < listWidget->count(); ++i) {
            if (listWidget->item(i)->text() == text)
                return listWidget->item(i);
        }
        return nullptr;
    }
};

// Created as a Qt::Popup window, which Qt closes when the user clicks outside it. Object names
// serve as style sheet selectors, and the list's name has to agree with the initial list mode,
// because setViewMode() returns early when the mode is unchanged.
PopupWidget::PopupWidget(QWidget *parent) : QWidget(parent, Qt::Popup), d(new Private)
{
    d->popupTitleLabel = new QLabel(this);
    d->popupTitleLabel->setObjectName(QStringLiteral("IconModeViewTitle"));
    d->popupTitleLabel->installEventFilter(this);
    d->popupTitleLabel->hide();
    d->listWidget = new QListWidget(this);
    d->listWidget->setObjectName(QStringLiteral("ListModeView"));
    d->listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->listWidget->installEventFilter(this);
    // Mouse and wheel events of a scroll area arrive at its viewport, so filtering the list widget
    // alone would miss them.
    d->listWidget->viewport()->installEventFilter(this);
    d->listWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    d->popupLayout = new QVBoxLayout(this);
    d->popupLayout->setContentsMargins(0, 0, 0, 0);
    d->popupLayout->setSpacing(0);
    d->popupLayout->addWidget(d->popupTitleLabel);
    d->popupLayout->addWidget(d->listWidget);
    connect(d->listWidget, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (!(item->flags() & Qt::ItemIsEnabled)) {
            // A click on a disabled entry leaves the popup open. Restoring the highlight waits for
            // the next event loop pass, after the list has finished handling the click.
            QTimer::singleShot(0, this, [this] {
                if (QListWidgetItem *current = d->find(d->currentText))
                    d->listWidget->setCurrentItem(current);
            });
            return;
        }
        // Picking the current entry again closes the popup without a signal. Otherwise the text is
        // stored before the signal goes out, so slots that ask for currentText() see the new
        // choice.
        if (item->text() != d->currentText) {
            d->currentText = item->text();
            emit currentItemChanged(d->currentText);
        }
        close();
    });
}

PopupWidget::~PopupWidget() = default;

void PopupWidget::addItem(const QString &text)
{
    d->listWidget->addItem(text);
}

// The row is highlighted in the list, but currentText stays as it was; setCurrentItem() is the
// call that sets both.
void PopupWidget::addItems(const QList<QString> &texts, int currentRow)
{
    d->listWidget->addItems(texts);
    d->listWidget->setCurrentRow(currentRow);
}

void PopupWidget::clear()
{
    d->listWidget->clear();
}

// Selects without emitting currentItemChanged, so owners can call it from their own change
// handlers without a loop. A text that matches no entry clears both the highlight and the
// remembered choice.
void PopupWidget::setCurrentItem(const QString &text)
{
    if (QListWidgetItem *item = d->find(text)) {
        d->listWidget->setCurrentItem(item);
        d->currentText = text;
        return;
    }
    d->listWidget->setCurrentItem(nullptr);
    d->listWidget->clearSelection();
    d->currentText.clear();
}

QString PopupWidget::currentText() const
{
    return d->currentText;
}

// The enabled state lives in the list item itself, so it is lost when the list is cleared and
// filled again, and has to be set anew afterwards.
void PopupWidget::setItemEnabled(const QString &text, bool enabled)
{
    if (QListWidgetItem *item = d->find(text))
        item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
}

void PopupWidget::setItemEnabled(int row, bool enabled)
{
    if (row < 0 || row >= d->listWidget->count())
        return;
    QListWidgetItem *item = d->listWidget->item(row);
    item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
}

// Updates the entries present now. Entries added later in list mode receive the stored alignment
// when popup() runs.
void PopupWidget::setItemTextAlignment(Qt::Alignment alignment)
{
    if (alignment == d->itemTextAlignment)
        return;
    d->itemTextAlignment = alignment;
    for (int i = 0; i < d->listWidget->count(); ++i)
        d->listWidget->item(i)->setTextAlignment(int(alignment | Qt::AlignVCenter));
}

Qt::Alignment PopupWidget::itemTextAlignment() const
{
    return d->itemTextAlignment;
}

void PopupWidget::setTitleText(const QString &text)
{
    if (text == d->popupTitleLabel->text())
        return;
    d->popupTitleLabel->setText(text);
    d->popupTitleLabel->show();
}

QString PopupWidget::titleText() const
{
    return d->popupTitleLabel->text();
}

void PopupWidget::setTitleVisible(bool visible)
{
    if (d->popupTitleLabel->isVisible() != visible)
        d->popupTitleLabel->setVisible(visible);
}

bool PopupWidget::titleVisible() const
{
    return d->popupTitleLabel->isVisible();
}

void PopupWidget::setViewMode(QListView::ViewMode mode)
{
    if (mode == d->viewMode)
        return;
    d->viewMode = mode;
    QListWidget *list = d->listWidget;
    if (mode == QListView::ListMode) {
        list->setViewMode(QListView::ListMode);
        // The object name follows the mode so that style rules for one mode, such as the one
        // MenuButton sets for ListModeView, do not match in the other.
        list->setObjectName(QStringLiteral("ListModeView"));
    } else {
        list->setViewMode(QListView::IconMode);
        list->setObjectName(QStringLiteral("IconModeView"));
        list->setResizeMode(QListView::Fixed);
        // Icon mode lets users drag entries around by default, so dragging and movement are
        // switched off after the mode has been set.
        list->setDragDropMode(QAbstractItemView::NoDragDrop);
        list->setMovement(QListView::Static);
        list->setUniformItemSizes(true);
        list->setWordWrap(true);
    }
}

QListView::ViewMode PopupWidget::viewMode() const
{
    return d->viewMode;
}

void PopupWidget::setIconSize(int width, int height)
{
    d->iconWidth = width;
    d->iconHeight = height;
}

QSize PopupWidget::iconSize() const
{
    return QSize(d->iconWidth, d->iconHeight);
}

void PopupWidget::setItemCountPerRow(int count)
{
    // Zero cells per row would divide by zero when the popup is sized.
    d->itemCountPerRow = qMax(1, count);
}

int PopupWidget::itemCountPerRow() const
{
    return d->itemCountPerRow;
}

void PopupWidget::setWidgetFixedWidth(int width)
{
    d->widgetFixedWidth = width;
}

int PopupWidget::widgetFixedWidth() const
{
    return d->widgetFixedWidth;
}

QListWidget *PopupWidget::listWidget() const
{
    return d->listWidget;
}

// Computes sizes but shows nothing: call it after the entries, mode and width are set and before
// show(). The list is made tall enough for its rows because its scroll bars are off.
void PopupWidget::popup()
{
    QListWidget *list = d->listWidget;
    const int count = list->count();
    const int frames = 2 * list->frameWidth();
    if (d->viewMode == QListView::ListMode) {
        for (int i = 0; i < count; ++i)
            list->item(i)->setTextAlignment(int(d->itemTextAlignment | Qt::AlignVCenter));
        // The first row's height stands for all rows. With 5 rows of 24 and a frame width of 1,
        // the list height is 2 + 120 = 122.
        const int rowHeight = count > 0 ? list->sizeHintForRow(0) : 0;
        list->setFixedSize(d->widgetFixedWidth, frames + count * rowHeight);
    } else {
        list->setGridSize(QSize(d->iconWidth, d->iconHeight));
        const int perRow = qMax(1, d->itemCountPerRow);
        // Rounds up: 10 entries at 4 per row give (10 + 3) / 4 = 3 rows, 8 entries give 2, and an
        // empty list gives 0.
        const int rows = (count + perRow - 1) / perRow;
        list->setFixedSize(perRow * d->iconWidth + 1, frames + rows * d->iconHeight);
    }
    const int title = d->popupTitleLabel->isVisible() ? d->popupTitleLabel->sizeHint().height() : 0;
    setFixedSize(list->width(), list->height() + title);
    if (count > 0)
        list->scrollToItem(list->item(0), QAbstractItemView::PositionAtTop);
}

bool PopupWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->popupTitleLabel) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // The popup is a top-level window, so pos() is in screen coordinates like globalPos().
            // Pressing at (500, 300) with the popup at (480, 290) stores (20, 10); moving the
            // mouse to (530, 320) then puts the popup at (510, 310), keeping the same point under
            // the cursor.
            d->titleDragOffset = static_cast<QMouseEvent *>(event)->globalPos() - pos();
            d->titleDragging = true;
            return true;
        case QEvent::MouseMove:
            if (d->titleDragging)
                move(static_cast<QMouseEvent *>(event)->globalPos() - d->titleDragOffset);
            return true;
        case QEvent::MouseButtonRelease:
            d->titleDragging = false;
            return true;
        default:
            break;
        }
    } else if ((watched == d->listWidget || watched == d->listWidget->viewport()) &&
               event->type() == QEvent::Wheel) {
        // Wheel events are swallowed, so rows cannot scroll out of the fixed-size list while no
        // scroll bar shows that they have moved.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The signal is tied to close(), not to hide(), so hiding the popup does not by itself emit it.
void PopupWidget::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit widgetClosed();
}

// ---------------------------------------------------------------------------------------------

struct EnumTextButton::Private
{
    QList<EnumSpec> enumList;
    QList<int> enumValues;
    QStringList enumTexts;
    EnumSpec current;
    PopupWidget *choicePopup = nullptr;
    QTimer *reopenGuardTimer = nullptr;
};

EnumTextButton::EnumTextButton(QWidget *parent) : LabelButton(parent), d(new Private)
{
    // Marks that nothing has been chosen yet; currentEnumValue() returns -1 until a value is set.
    d->current.value = -1;
    d->choicePopup = new PopupWidget(this);
    d->choicePopup->installEventFilter(this);
    d->reopenGuardTimer = new QTimer(this);
    d->reopenGuardTimer->setSingleShot(true);
    d->reopenGuardTimer->setInterval(200);
    connect(this, &QAbstractButton::clicked, this, &EnumTextButton::onClicked);
    connect(d->choicePopup, &PopupWidget::widgetClosed, this, [this] { setChecked(false); });
    connect(d->choicePopup, &PopupWidget::currentItemChanged, this,
            &EnumTextButton::onPopupWidgetItemChanged);
    connect(this, &EnumTextButton::currentItemToggled, this, &EnumTextButton::onCurrentItemToggled);
}

EnumTextButton::~EnumTextButton() = default;

// Replaces the choices but leaves the current value and the shown text alone, so call
// setCurrentEnum() afterwards to select from the new list. An equal list returns early and keeps
// the popup entries together with their enabled states.
void EnumTextButton::setEnums(const QList<EnumSpec> &enums)
{
    if (enums == d->enumList)
        return;
    d->enumList = enums;
    d->enumValues.clear();
    d->enumTexts.clear();
    for (const EnumSpec &entrySpec : enums) {
        d->enumValues.append(entrySpec.value);
        d->enumTexts.append(entrySpec.text);
    }
    d->choicePopup->clear();
    d->choicePopup->addItems(d->enumTexts, 0);
}

QList<EnumTextButton::EnumSpec> EnumTextButton::enums() const
{
    return d->enumList;
}

// Returns false for a value that is not in the list and changes nothing. A known value emits
// currentItemToggled even if it is already current.
bool EnumTextButton::setCurrentEnum(int value)
{
    const int index = d->enumValues.indexOf(value);
    if (index < 0)
        return false;
    d->current = d->enumList.at(index);
    setLabelText(d->current.text);
    emit currentItemToggled(value);
    return true;
}

// Differs from the overload above: it returns false when the entry is already current, and it
// accepts an entry that is not in the list. Such an entry appears on the button, while the popup
// then highlights nothing.
bool EnumTextButton::setCurrentEnum(const EnumSpec &entrySpec)
{
    if (entrySpec == d->current)
        return false;
    d->current = entrySpec;
    setLabelText(entrySpec.text);
    emit currentItemToggled(entrySpec.value);
    return true;
}

EnumTextButton::EnumSpec EnumTextButton::currentEnumSpec() const
{
    return d->current;
}

int EnumTextButton::currentEnumValue() const
{
    return d->current.value;
}

void EnumTextButton::setItemEnabled(const QString &text, bool enabled)
{
    d->choicePopup->setItemEnabled(text, enabled);
}

void EnumTextButton::setItemEnabled(int row, bool enabled)
{
    d->choicePopup->setItemEnabled(row, enabled);
}

void EnumTextButton::setIconSize(int width, int height)
{
    d->choicePopup->setIconSize(width, height);
}

QSize EnumTextButton::iconSize() const
{
    return d->choicePopup->iconSize();
}

void EnumTextButton::setItemCountPerRow(int count)
{
    d->choicePopup->setItemCountPerRow(count);
}

int EnumTextButton::itemCountPerRow() const
{
    return d->choicePopup->itemCountPerRow();
}

void EnumTextButton::setTitleText(const QString &text)
{
    d->choicePopup->setTitleText(text);
}

QString EnumTextButton::titleText() const
{
    return d->choicePopup->titleText();
}

void EnumTextButton::setTitleVisible(bool visible)
{
    d->choicePopup->setTitleVisible(visible);
}

bool EnumTextButton::titleVisible() const
{
    return d->choicePopup->titleVisible();
}

void EnumTextButton::setViewMode(QListView::ViewMode mode)
{
    d->choicePopup->setViewMode(mode);
}

PopupWidget *EnumTextButton::popupWidget() const
{
    return d->choicePopup;
}

void EnumTextButton::onClicked(bool)
{
    // The popup has just closed, probably through this same click, so the button is reset instead
    // of opening the popup again.
    if (d->reopenGuardTimer->isActive()) {
        setChecked(false);
        return;
    }
    PopupWidget *popup = d->choicePopup;
    // One and a half times the button width: a button 200 wide gives 300. It has to be set before
    // popup(), which builds the list size from it.
    popup->setWidgetFixedWidth(width() * 3 / 2);
    popup->setItemTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    popup->setCurrentItem(d->current.text);
    popup->popup();
    popup->show();
}

// Watches the popup from outside. The filter runs before the popup's own closeEvent(), so the
// guard timer is already active when widgetClosed is emitted.
bool EnumTextButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->choicePopup) {
        if (event->type() == QEvent::Show)
            updatePopupPosition();
        else if (event->type() == QEvent::Close)
            d->reopenGuardTimer->start();
    }
    return LabelButton::eventFilter(watched, event);
}

void EnumTextButton::updatePopupPosition()
{
    PopupWidget *popup = d->choicePopup;
    // An icon grid is placed relative to the whole window instead of being attached to the button.
    if (popup->viewMode() == QListView::IconMode) {
        Utils::centerWidgetInHost(popup, window());
        return;
    }
    popup->setWidgetFixedWidth(width() * 3 / 2);
    const QRect global(mapToGlobal(QPoint(0, 0)), size());
    popup->move(
        Presentation::popupTopLeft(global, popup->size(), Presentation::popupBounds(this, popup->size())));
}

// The text is mapped to its value by position in the parallel lists. A pick by the user emits
// currentItemToggled first and currentItemEdited second, while setCurrentEnum() called from code
// emits just the first, so listeners can tell the two apart.
void EnumTextButton::onPopupWidgetItemChanged(const QString &text)
{
    const int index = d->enumTexts.indexOf(text);
    if (index < 0)
        return;
    const int value = d->enumValues.at(index);
    setCurrentEnum(value);
    emit currentItemEdited(value);
}

// Keeps the popup's remembered choice equal to the button's. Otherwise the popup would compare the
// next click with an outdated text. This cannot loop, since PopupWidget::setCurrentItem() emits no
// signal of its own.
void EnumTextButton::onCurrentItemToggled(int)
{
    d->choicePopup->setCurrentItem(d->current.text);
}

// ---------------------------------------------------------------------------------------------

struct MenuButton::Private
{
    QList<MenuSpec> menuSpecs;
    QList<int> menuValues;
    QStringList menuNames;
    PopupWidget *menuPopup = nullptr;
    QTimer *reopenGuardTimer = nullptr;
    Qt::Alignment menuItemTextAlignment = Qt::AlignLeft;
};

MenuButton::MenuButton(QWidget *parent) : QPushButton(parent), d(new Private)
{
    setupButton();
}

MenuButton::MenuButton(const QString &text, QWidget *parent) : QPushButton(parent), d(new Private)
{
    setText(text);
    setupButton();
}

MenuButton::~MenuButton() = default;

// Shared by both constructors and meant to run once per button, as it creates the popup, the timer
// and their connections.
void MenuButton::setupButton()
{
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    d->menuPopup = new PopupWidget(this);
    d->menuPopup->hide();
    d->menuPopup->installEventFilter(this);
    connect(d->menuPopup, &PopupWidget::currentItemChanged, this, &MenuButton::onPopupWidgetItemChanged);
    connect(d->menuPopup, &PopupWidget::widgetClosed, this, [this] { setChecked(false); });
    // The event filter starts this timer when the popup hides or closes, so it must exist before
    // the popup is first shown.
    d->reopenGuardTimer = new QTimer(this);
    d->reopenGuardTimer->setSingleShot(true);
    d->reopenGuardTimer->setInterval(200);
    // An open popup takes over the mouse, so the button may miss the release that belongs to its
    // press. Clearing both states here keeps it from staying drawn as pressed.
    connect(d->reopenGuardTimer, &QTimer::timeout, this, [this] {
        setChecked(false);
        setDown(false);
    });
}

// Appends to the specs, values, names and popup together. Their order must stay the same, because
// rows passed to setItemEnabled() count popup entries.
void MenuButton::addMenuItem(int value, const QString &displayName)
{
    d->menuSpecs.append(MenuSpec{value, displayName});
    d->menuValues.append(value);
    d->menuNames.append(displayName);
    d->menuPopup->addItem(displayName);
}

void MenuButton::setMenuItems(const QList<MenuSpec> &items)
{
    d->menuSpecs = items;
    d->menuValues.clear();
    d->menuNames.clear();
    for (const MenuSpec &entrySpec : items) {
        d->menuValues.append(entrySpec.value);
        d->menuNames.append(entrySpec.displayName);
    }
    d->menuPopup->clear();
    d->menuPopup->addItems(d->menuNames, 0);
}

QList<MenuButton::MenuSpec> MenuButton::menuItems() const
{
    return d->menuSpecs;
}

void MenuButton::clearMenuItems()
{
    d->menuSpecs.clear();
    d->menuValues.clear();
    d->menuNames.clear();
    d->menuPopup->clear();
}

void MenuButton::setItemTextAlignment(Qt::Alignment alignment)
{
    d->menuItemTextAlignment = alignment;
    d->menuPopup->setItemTextAlignment(alignment);
    // Centred entries get equal padding on both sides; other alignments reset the popup's style
    // sheet. The rule names ListModeView, so it has no effect in icon mode.
    d->menuPopup->setStyleSheet(
        alignment & Qt::AlignHCenter
            ? QStringLiteral("QListWidget#ListModeView::item { padding-left: 4px; padding-right: 4px; }")
            : QString());
}

void MenuButton::setItemEnabled(const QString &text, bool enabled)
{
    d->menuPopup->setItemEnabled(text, enabled);
}

void MenuButton::setItemEnabled(int row, bool enabled)
{
    d->menuPopup->setItemEnabled(row, enabled);
}

void MenuButton::setIconSize(int width, int height)
{
    d->menuPopup->setIconSize(width, height);
}

QSize MenuButton::iconSize() const
{
    return d->menuPopup->iconSize();
}

void MenuButton::setItemCountPerRow(int count)
{
    d->menuPopup->setItemCountPerRow(count);
}

int MenuButton::itemCountPerRow() const
{
    return d->menuPopup->itemCountPerRow();
}

void MenuButton::setTitleText(const QString &text)
{
    d->menuPopup->setTitleText(text);
}

QString MenuButton::titleText() const
{
    return d->menuPopup->titleText();
}

void MenuButton::setTitleVisible(bool visible)
{
    d->menuPopup->setTitleVisible(visible);
}

bool MenuButton::titleVisible() const
{
    return d->menuPopup->titleVisible();
}

void MenuButton::setViewMode(QListView::ViewMode mode)
{
    d->menuPopup->setViewMode(mode);
}

PopupWidget *MenuButton::popupWidget() const
{
    return d->menuPopup;
}

// The first entry with this name wins, and -1 stands for no match, so an entry whose own value is
// -1 cannot be told from a missing one.
int MenuButton::getValueByDisplayName(const QString &name) const
{
    for (const MenuSpec &entrySpec : d->menuSpecs) {
        if (entrySpec.displayName == name)
            return entrySpec.value;
    }
    return -1;
}

// Opens the menu on press, where EnumTextButton waits for the click. With no entries the button
// behaves as a plain checkable button.
void MenuButton::mousePressEvent(QMouseEvent *event)
{
    // A press shortly after the popup closed counts as the one that closed it. It is dropped
    // before reaching QPushButton, so no click follows from it.
    if (d->reopenGuardTimer->isActive()) {
        setChecked(false);
        return;
    }
    if (!d->menuSpecs.isEmpty()) {
        PopupWidget *popup = d->menuPopup;
        popup->setItemTextAlignment(d->menuItemTextAlignment);
        popup->setWidgetFixedWidth(width() * 3 / 2);
        // A menu has no lasting choice. Forgetting the previous one lets the same entry be picked
        // twice in a row, because the popup reports a click only when the text differs from its
        // remembered one.
        popup->setCurrentItem(QString());
        setChecked(true);
        popup->popup();
        popup->show();
    }
    // show() does not block, so the normal press handling still runs with the popup already open.
    QPushButton::mousePressEvent(event);
}

bool MenuButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == d->menuPopup) {
        switch (event->type()) {
        // Several of these events can arrive for one dismissal. Each start() restarts the
        // countdown, so the 200 ms run from the last of them.
        case QEvent::FocusOut:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowDeactivate:
            d->reopenGuardTimer->start();
            break;
        case QEvent::Show:
            updatePopupPosition();
            break;
        default:
            break;
        }
    }
    return QPushButton::eventFilter(watched, event);
}

void MenuButton::updatePopupPosition()
{
    PopupWidget *popup = d->menuPopup;
    if (!popup->isVisible())
        return;
    // The popup needs screen coordinates, so the button's own origin is mapped to the screen. The
    // popup size was fixed by popup() before show().
    const QRect global(mapToGlobal(QPoint(0, 0)), size());
    popup->move(
        Presentation::popupTopLeft(global, popup->size(), Presentation::popupBounds(this, popup->size())));
}

// Emits the value first and the name second, both before hiding, so directly connected slots run
// while the popup is still open. PopupWidget calls close() once this returns, which leads to
// widgetClosed.
void MenuButton::onPopupWidgetItemChanged(const QString &displayName)
{
    emit menuItemClicked(getValueByDisplayName(displayName));
    emit menuItemClicked(displayName);
    d->menuPopup->hide();
    setChecked(false);
}
