/*
 * Shows a profile's number in a line edit between minus and plus buttons and writes edits back
 * through an adapter. setProfile binds the profile and adapter, and profileChanged then re-reads
 * the text. Typed text goes through commitText, while the buttons, arrow keys and wheel go through
 * step; both change the value via the adapter, re-read its text and emit valueEdited. Without a
 * binding the widget is disabled.
 */
#include "profile/tabletnumedit.h"

#include "profile/baseprofile.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace Profile {

TabletNumEdit::TabletNumEdit(QWidget *parent)
    : QWidget(parent), m_caption(new QLabel(this)), m_edit(new QLineEdit(this)),
      m_down(new QToolButton(this)), m_up(new QToolButton(this))
{
    m_caption->setObjectName(QStringLiteral("captionLabel"));
    m_edit->setObjectName(QStringLiteral("valueEdit"));
    m_down->setObjectName(QStringLiteral("stepDownButton"));
    m_up->setObjectName(QStringLiteral("stepUpButton"));
    m_down->setText(QStringLiteral("-"));
    m_up->setText(QStringLiteral("+"));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_down);
    row->addWidget(m_edit, 1);
    row->addWidget(m_up);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_caption);
    column->addLayout(row);
    // Up, Down and wheel events go to the line edit, so they are caught there before it handles
    // them.
    m_edit->installEventFilter(this);
    connect(m_edit, &QLineEdit::editingFinished, this, &TabletNumEdit::commitText);
    connect(m_up, &QToolButton::clicked, this, [this] { step(true); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(false); });
    setEnabled(false);
}

TabletNumEdit::~TabletNumEdit() = default;

void TabletNumEdit::setText(const QString &caption)
{
    m_caption->setText(caption);
}

QString TabletNumEdit::text() const
{
    return m_caption->text();
}

// The adapter is handed over in every case: with a null profile nothing else would take it, so it
// is deleted here.
void TabletNumEdit::setProfile(BaseProfile *profile, INumProfileAdapter *adapter)
{
    reset();
    if (!profile) {
        delete adapter;
        return;
    }
    m_binding.set(profile, adapter);
    afterSetProfile();
}

QString TabletNumEdit::valueText() const
{
    return m_edit->text();
}

void TabletNumEdit::reset()
{
    m_binding.clear();
    m_edit->clear();
    setEnabled(false);
}

void TabletNumEdit::afterSetProfile()
{
    BaseProfile *p = m_binding.profile();
    m_binding.track(connect(p, &BaseProfile::profileChanged, this, [this] { refreshValue(); }));
    m_binding.track(connect(p, &BaseProfile::enableChanged, this, [this](bool on) {
        setEnabled(on && m_binding.profile() && !m_binding.profile()->isReadOnly());
    }));
    m_binding.track(connect(p, &BaseProfile::visibleChanged, this, &QWidget::setVisible));
    m_binding.track(connect(p, &QObject::destroyed, this, [this] { reset(); }));
    setEnabled(p->isEnable() && !p->isReadOnly());
    // Only hiding is applied: setVisible(true) on a widget without a parent would open it as a
    // window.
    if (!p->isVisible())
        setVisible(false);
    refreshValue();
}

void TabletNumEdit::refreshValue()
{
    if (INumProfileAdapter *a = m_binding.adapter())
        m_edit->setText(a->currentText());
}

void TabletNumEdit::commitText()
{
    INumProfileAdapter *a = m_binding.adapter();
    // editingFinished also fires on plain focus loss. QLineEdit::setText resets the modified flag,
    // so text put there by refreshValue is not written back.
    if (!a || !m_edit->isModified())
        return;
    // Cleared before the write, so a nested editingFinished, say from a focus change in a slot,
    // returns above.
    m_edit->setModified(false);
    QString text = m_edit->text();
    a->fixupText(text);
    a->setValueFromText(text);
    // Shows what the adapter now holds, which may differ from the typed text.
    refreshValue();
    emit valueEdited();
}

void TabletNumEdit::step(bool up)
{
    INumProfileAdapter *a = m_binding.adapter();
    if (!a || !isEnabled())
        return;
    if (up)
        a->stepUp();
    else
        a->stepDown();
    refreshValue();
    emit valueEdited();
}

bool TabletNumEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                step(key == Qt::Key_Up);
                return true;
            }
        } else if (event->type() == QEvent::Wheel) {
            // One wheel event is one step whatever its angle; a purely horizontal scroll has dy 0
            // and is passed on.
            const int dy = static_cast<QWheelEvent *>(event)->angleDelta().y();
            if (dy != 0) {
                step(dy > 0);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Profile
