/*
 * Pops up a number pad that edits a numeric profile through an INumProfileAdapter. Both popup
 * calls go through open(), which loads the current text and one key per unit, then shows the
 * window or plays a scripted entry instead. Digit and editing keys change just the indicator,
 * while the step keys change the value through the adapter at once. confirm() and cancel() end in
 * finish(), which releases the session and reports the outcome. A non-null m_adapter marks a
 * running session, and m_fresh tells whether the next typed character replaces the text.
 */
#include "profile/numkeyboard.h"

#include "profile/baseprofile.h"
#include "profile/profileadapterinterfaces.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace Profile {

namespace {

// Queue of texts that take the place of user input. Hold the mutex for each access to entries.
struct Script
{
    QMutex mutex;
    QStringList entries;
};

Script &script()
{
    static Script s;
    return s;
}

QPushButton *makeKey(QWidget *parent, const QString &name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Keys take no focus, so a click leaves it where it was and physical key presses keep going to
    // the same widget.
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumSize(56, 44);
    return b;
}

} // namespace

NumKeyboard *NumKeyboard::instance()
{
    static QPointer<NumKeyboard> shared;
    // The QPointer turns null when the keyboard is deleted, so the next call builds a new one
    // instead of returning a dangling pointer.
    if (!shared) {
        shared = new NumKeyboard;
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QObject::destroyed, shared.data(),
                             &QObject::deleteLater);
    }
    return shared.data();
}

NumKeyboard::NumKeyboard()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_title(new QLabel(this)), m_indicator(new QLineEdit(this)), m_units(new QGridLayout)
{
    setObjectName(QStringLiteral("NumKeyboard"));
    setAttribute(Qt::WA_StyledBackground);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_indicator->setObjectName(QStringLiteral("indicatorEdit"));
    auto *keys = new QGridLayout;
    // Digits in reading order of the 3 by 3 grid: index 4 is '5' and lands in row 1, column 1.
    const char *digits = "789456123";
    for (int i = 0; i < 9; ++i) {
        const QString d = QString(QLatin1Char(digits[i]));
        QPushButton *b = makeKey(this, QStringLiteral("btn") + d, d);
        keys->addWidget(b, i / 3, i % 3);
        connect(b, &QPushButton::clicked, this, [this, d] { insertText(d); });
    }
    QPushButton *zero = makeKey(this, QStringLiteral("btn0"), QStringLiteral("0"));
    QPushButton *point = makeKey(this, QStringLiteral("btnP"), QStringLiteral("."));
    QPushButton *sign = makeKey(this, QStringLiteral("btnSign"), QStringLiteral("+/-"));
    keys->addWidget(sign, 3, 0);
    keys->addWidget(zero, 3, 1);
    keys->addWidget(point, 3, 2);
    connect(zero, &QPushButton::clicked, this, [this] { insertText(QStringLiteral("0")); });
    connect(point, &QPushButton::clicked, this, [this] { insertText(QStringLiteral(".")); });
    // Toggles the sign at the front wherever the cursor stands: "5" becomes "-5" and back.
    // Clearing m_fresh lets the next digit extend this text rather than replace it.
    connect(sign, &QPushButton::clicked, this, [this] {
        QString t = m_indicator->text();
        m_indicator->setText(t.startsWith(QLatin1Char('-')) ? t.mid(1) : QStringLiteral("-") + t);
        m_fresh = false;
    });
    QPushButton *back = makeKey(this, QStringLiteral("btnBack"), QStringLiteral("<-"));
    QPushButton *clear = makeKey(this, QStringLiteral("btnClear"), QStringLiteral("C"));
    QPushButton *up = makeKey(this, QStringLiteral("btnUp"), QStringLiteral("^"));
    QPushButton *down = makeKey(this, QStringLiteral("btnDown"), QStringLiteral("v"));
    keys->addWidget(back, 0, 3);
    keys->addWidget(clear, 1, 3);
    keys->addWidget(up, 2, 3);
    keys->addWidget(down, 3, 3);
    connect(back, &QPushButton::clicked, this, [this] {
        m_indicator->backspace();
        m_fresh = false;
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        m_indicator->clear();
        m_fresh = false;
    });
    auto stepKey = [this](bool upwards) {
        if (!m_adapter)
            return;
        if (upwards)
            m_adapter->stepUp();
        else
            m_adapter->stepDown();
        // The adapter decides what a step yields, so its text is read back. Marking it fresh makes
        // the next digit start a new number.
        m_indicator->setText(m_adapter->currentText());
        m_fresh = true;
    };
    connect(up, &QPushButton::clicked, this, [stepKey] { stepKey(true); });
    connect(down, &QPushButton::clicked, this, [stepKey] { stepKey(false); });
    QPushButton *ok = makeKey(this, QStringLiteral("btnOk"), tr("OK"));
    QPushButton *cancelKey = makeKey(this, QStringLiteral("btnCancel"), tr("Cancel"));
    connect(ok, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancelKey, &QPushButton::clicked, this, &NumKeyboard::cancel);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(cancelKey);
    bottom->addWidget(ok);
    auto *body = new QHBoxLayout;
    body->addLayout(keys);
    body->addLayout(m_units);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(m_title);
    layout->addWidget(m_indicator);
    layout->addLayout(body);
    layout->addLayout(bottom);
}

NumKeyboard::~NumKeyboard() = default;

QString NumKeyboard::indicatorText() const
{
    return m_indicator->text();
}

// Looks a key up by object name, such as "btn7" or "btnUnit0", and gives null if no key has that
// name.
QPushButton *NumKeyboard::key(const QString &name) const
{
    return findChild<QPushButton *>(name);
}

void NumKeyboard::insertText(const QString &text)
{
    // The first key replaces the value shown on opening.
    if (m_fresh) {
        m_indicator->clear();
        m_fresh = false;
    }
    m_indicator->insert(text);
}

void NumKeyboard::showPopup(BaseProfile *profile, INumProfileAdapter *adapter, QWidget *anchor, int showPos,
                            std::function<void()> closed)
{
    open(profile, adapter, anchor, showPos, [closed](bool) {
        if (closed)
            closed();
    });
}

void NumKeyboard::showPopupWithResult(BaseProfile *profile, INumProfileAdapter *adapter, QWidget *anchor,
                                      int showPos, std::function<void(bool)> closed)
{
    open(profile, adapter, anchor, showPos, std::move(closed));
}

void NumKeyboard::open(BaseProfile *profile, INumProfileAdapter *adapter, QWidget *anchor, int showPos,
                       std::function<void(bool)> closed)
{
    // A session still running is cancelled first, so its caller is called back before the new
    // session takes over the fields.
    if (m_adapter)
        finish(false);
    // Without an adapter nothing opens, and the caller hears at once that nothing was accepted.
    if (!adapter) {
        if (closed)
            closed(false);
        return;
    }
    m_profile = profile;
    // The adapter is borrowed: the keyboard does not delete it, and it must live until finish()
    // lets go of it.
    m_adapter = adapter;
    m_closed = std::move(closed);
    m_title->setText(profile ? profile->name() : QString());
    m_indicator->setText(adapter->currentText());
    m_fresh = true;
    rebuildUnits();

    QString scripted;
    bool haveScript = false;
    {
        // The lock covers only taking the entry, so neither the adapter nor the callback runs
        // while it is held.
        QMutexLocker locker(&script().mutex);
        if (!script().entries.isEmpty()) {
            scripted = script().entries.takeFirst();
            haveScript = true;
        }
    }
    if (haveScript) {
        // Played from the event loop, so open() returns before the callback runs. If the session
        // has ended or another adapter has taken over by then, the entry is dropped. An empty
        // entry cancels.
        QTimer::singleShot(0, this, [this, adapter, scripted] {
            if (m_adapter != adapter)
                return;
            if (scripted.isEmpty()) {
                cancel();
            } else {
                m_indicator->setText(scripted);
                confirm();
            }
        });
        return;
    }
    // Sized before placing, because place() uses width() and height() and the unit keys have just
    // changed.
    adjustSize();
    place(anchor, showPos);
    show();
    raise();
}

void NumKeyboard::rebuildUnits()
{
    // Deleting a key also takes it out of the layout. The list is cleared next so that it holds no
    // dead pointers.
    qDeleteAll(m_unitKeys);
    m_unitKeys.clear();
    const QStringList units = m_adapter ? m_adapter->unitTexts() : QStringList();
    for (int i = 0; i < units.size(); ++i) {
        const QString unit = units.at(i);
        QPushButton *b = makeKey(this, QStringLiteral("btnUnit%1").arg(i), unit);
        m_units->addWidget(b, i, 0);
        m_unitKeys.append(b);
        // A unit key adds its unit and confirms in one press: with "1.5" in the indicator, a "GHz"
        // key hands over "1.5GHz".
        connect(b, &QPushButton::clicked, this, [this, unit] { confirm(unit); });
    }
}

void NumKeyboard::place(QWidget *anchor, int showPos)
{
    QScreen *screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // Centre of the screen, kept when there is no anchor or showPos is neither of the values
    // handled below.
    QPoint wanted = area.center() - rect().center();
    if (anchor && showPos == ShowBeside) {
        const QPoint topRight = anchor->mapToGlobal(QPoint(anchor->width(), 0));
        // Four pixels to the right of the anchor. If that would run past the right edge, the
        // keyboard goes to the anchor's left instead.
        wanted = topRight + QPoint(4, 0);
        if (wanted.x() + width() > area.right())
            wanted.setX(anchor->mapToGlobal(QPoint(0, 0)).x() - width() - 4);
    } else if (anchor && showPos == ShowBelow) {
        wanted = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    }
    // Clamps to the screen: for an area from 0 to 1919 and a width of 300, x is at most 1620. The
    // inner qMax keeps the upper bound from falling below the lower one when the keyboard is
    // larger than the area; the left or top edge then wins.
    const int x = qBound(area.left(), wanted.x(), qMax(area.left(), area.right() + 1 - width()));
    const int y = qBound(area.top(), wanted.y(), qMax(area.top(), area.bottom() + 1 - height()));
    move(x, y);
}

void NumKeyboard::confirm(const QString &unit)
{
    if (!m_adapter)
        return;
    QString text = m_indicator->text().trimmed() + unit;
    // Rewrites text in place, so setValueFromText() gets the adapter's form of it rather than the
    // raw typing.
    m_adapter->fixupText(text);
    m_adapter->setValueFromText(text);
    finish(true);
}

void NumKeyboard::cancel()
{
    if (m_adapter)
        finish(false);
}

void NumKeyboard::finish(bool accepted)
{
    hide();
    m_adapter = nullptr;
    m_profile.clear();
    // The session fields are emptied and the callback is moved out before anyone is told. A slot
    // or callback can thus open the keyboard again at once without its new callback being
    // overwritten here.
    std::function<void(bool)> callback = std::move(m_closed);
    m_closed = nullptr;
    emit closed(accepted);
    if (callback)
        callback(accepted);
}

void NumKeyboard::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        confirm();
        return;
    case Qt::Key_Escape:
        cancel();
        return;
    default:
        break;
    }
    const QString t = event->text();
    // Takes only single characters that belong to a plain number; unit letters and other keys go
    // to the base class.
    if (t.size() == 1 && (t.at(0).isDigit() || t == QLatin1String(".") || t == QLatin1String("-"))) {
        insertText(t);
        return;
    }
    QWidget::keyPressEvent(event);
}

void NumKeyboard::setScriptedEntries(const QStringList &entries)
{
    QMutexLocker locker(&script().mutex);
    // Replaces the queue, so entries not yet played are dropped.
    script().entries = entries;
}

int NumKeyboard::scriptedEntriesLeft()
{
    QMutexLocker locker(&script().mutex);
    return script().entries.size();
}

} // namespace Profile
