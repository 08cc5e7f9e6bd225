/*
 * Two boolean buttons, a painted switch and a check box, that show and change a profile's value
 * through a pair of get and set functions. Both bind through bindBool, which ties the profile's
 * signals to the widget and does the first refresh. A click runs nextCheckState, which calls set
 * with the opposite of get and then reads get again.
 */
#include "profile/tabletonoffbutton.h"

#include "profile/baseprofile.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace Profile {

namespace {

// Wires the profile's signals to the widget; refresh shows the profile's value.
template <typename W>
void bindBool(W *widget, ProfileWidgetBinding<BoolProfileAccess> &binding, BaseProfile *profile,
              BoolProfileAccess access, const std::function<void()> &refresh)
{
    binding.clear();
    // Without get there is no value to show, so the widget stays unbound and disabled; a missing
    // set is accepted and only makes clicks ineffective.
    if (!profile || !access.get) {
        widget->setEnabled(false);
        return;
    }
    binding.set(profile, new BoolProfileAccess(std::move(access)));
    binding.track(QObject::connect(profile, &BaseProfile::profileChanged, widget, refresh));
    // The lambdas keep a reference to binding, so it has to live as long as the widget; both
    // callers pass their own member.
    binding.track(QObject::connect(profile, &BaseProfile::enableChanged, widget, [widget, &binding](bool on) {
        widget->setEnabled(on && binding.profile() && !binding.profile()->isReadOnly());
    }));
    binding.track(QObject::connect(profile, &BaseProfile::visibleChanged, widget, &QWidget::setVisible));
    binding.track(QObject::connect(profile, &QObject::destroyed, widget, [widget, &binding] {
        binding.clear();
        widget->setEnabled(false);
    }));
    widget->setEnabled(profile->isEnable() && !profile->isReadOnly());
    if (!profile->isVisible())
        widget->setVisible(false);
    refresh();
}

} // namespace

TabletOnOffButton::TabletOnOffButton(QWidget *parent) : QAbstractButton(parent)
{
    // QAbstractButton ignores setChecked unless the button is checkable.
    setCheckable(true);
    setEnabled(false);
}

TabletOnOffButton::~TabletOnOffButton() = default;

void TabletOnOffButton::setBoolProfile(BaseProfile *profile, BoolProfileAccess access)
{
    bindBool(this, m_binding, profile, std::move(access), [this] { refreshValue(); });
}

void TabletOnOffButton::refreshValue()
{
    if (BoolProfileAccess *a = m_binding.adapter())
        setChecked(a->get());
    update();
}

// Replaces the base toggle. If set is missing or leaves the value as it was, the refresh shows the
// old state again.
void TabletOnOffButton::nextCheckState()
{
    // The check state follows the profile, never the click itself.
    if (BoolProfileAccess *a = m_binding.adapter()) {
        if (a->set)
            a->set(!a->get());
    }
    refreshValue();
}

QSize TabletOnOffButton::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(text()) + 64, qMax(32, fm.height() + 12)};
}

void TabletOnOffButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect().adjusted(1, 1, -1, -1);
    // With a width of 200, r.right() is 198 and the track starts at x 154; the knob then starts at
    // 156 when off and 179 when on, and the caption gets 147 pixels.
    const QRect track(r.right() - 44, r.center().y() - 10, 44, 20);
    const QPalette pal = palette();
    painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(QRect(r.left(), r.top(), track.left() - r.left() - 6, r.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid));
    painter.drawRoundedRect(track, 10, 10);
    painter.setBrush(pal.color(QPalette::Base));
    const int knobX = isChecked() ? track.right() - 18 : track.left() + 2;
    painter.drawEllipse(QRect(knobX, track.top() + 2, 16, 16));
}

CheckButton::CheckButton(QWidget *parent) : QCheckBox(parent)
{
    setEnabled(false);
}

CheckButton::~CheckButton() = default;

void CheckButton::setBoolProfile(BaseProfile *profile, BoolProfileAccess access)
{
    bindBool(this, m_binding, profile, std::move(access), [this] { refreshValue(); });
}

void CheckButton::refreshValue()
{
    if (BoolProfileAccess *a = m_binding.adapter())
        setChecked(a->get());
}

// The base version would flip the box by itself; here the box shows what get returns after the
// write.
void CheckButton::nextCheckState()
{
    if (BoolProfileAccess *a = m_binding.adapter()) {
        if (a->set)
            a->set(!a->get());
    }
    refreshValue();
}

} // namespace Profile
