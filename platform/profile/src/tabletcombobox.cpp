/*
 * Binds a combo box and a menu button to an enumeration profile. setProfile() drops the old
 * binding, stores the new pair and connects to the profile's signals; from then on a profile
 * change reaches the widget through rebuild() or refreshIndex(). A user's choice goes the other
 * way, to the adapter's setCurrentIndex(), after which the widget reads the index back.
 * TabletComboBox forwards to the ComboBox2 inside it, which holds the binding.
 */
#include "profile/tabletcombobox.h"

#include "profile/baseprofile.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>

namespace Profile {

namespace {

// Connects the enable and visible signals, then applies the present state. The profile must
// already be set, and binding must live as long as widget, since the lambda keeps a reference to
// it.
template <typename W, typename B> void followProfile(W *widget, B &binding)
{
    BaseProfile *p = binding.profile();
    binding.track(QObject::connect(p, &BaseProfile::enableChanged, widget, [widget, &binding](bool on) {
        // A read-only profile keeps the widget disabled even when the signal says enabled.
        widget->setEnabled(on && binding.profile() && !binding.profile()->isReadOnly());
    }));
    binding.track(QObject::connect(p, &BaseProfile::visibleChanged, widget, &QWidget::setVisible));
    widget->setEnabled(p->isEnable() && !p->isReadOnly());
    // Only hiding is applied on binding; setVisible(true) would show a widget without a parent as
    // a window of its own.
    if (!p->isVisible())
        widget->setVisible(false);
}

} // namespace

ComboBox2::ComboBox2(QWidget *parent) : QComboBox(parent)
{
    // The activated signal comes from a user's choice, not from setCurrentIndex(), so a refresh
    // does not write back to the profile. The size test covers entries that shrank since the box
    // was filled.
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        IEnumProfileAdapter *a = m_binding.adapter();
        if (!a || m_updating || index < 0 || index >= a->entryTexts().size())
            return;
        a->setCurrentIndex(index);
        refreshIndex();
    });
}

ComboBox2::~ComboBox2() = default;

// Takes ownership of adapter, even with a null profile, where it is deleted at once. Pass a new
// adapter, not the one already bound, because reset() deletes that one first.
void ComboBox2::setProfile(BaseProfile *profile, IEnumProfileAdapter *adapter)
{
    reset();
    if (!profile) {
        delete adapter;
        return;
    }
    m_binding.set(profile, adapter);
    afterSetProfile();
}

void ComboBox2::setIcons(const QStringList &iconPaths)
{
    m_icons = iconPaths;
    // Entries beyond the icon list get an empty icon: with 2 paths and 3 entries, the third has
    // none.
    for (int i = 0; i < count(); ++i)
        setItemIcon(i, i < m_icons.size() ? QIcon(m_icons.at(i)) : QIcon());
}

void ComboBox2::reset()
{
    m_binding.clear();
    m_updating = true;
    clear();
    m_updating = false;
}

void ComboBox2::afterSetProfile()
{
    BaseProfile *p = m_binding.profile();
    m_binding.track(connect(p, &BaseProfile::profileChanged, this, [this](BaseProfile::ChangedType type) {
        // Only changed entries need the list refilled; other changes just move the selection.
        if (type == BaseProfile::EntriesChanged)
            rebuild();
        else
            refreshIndex();
    }));
    m_binding.track(connect(p, &QObject::destroyed, this, [this] { reset(); }));
    followProfile(this, m_binding);
    rebuild();
}

void ComboBox2::rebuild()
{
    IEnumProfileAdapter *a = m_binding.adapter();
    m_updating = true;
    clear();
    if (a) {
        const QStringList texts = a->entryTexts();
        for (int i = 0; i < texts.size(); ++i)
            addItem(i < m_icons.size() ? QIcon(m_icons.at(i)) : QIcon(), texts.at(i));
    }
    m_updating = false;
    // Must come last, because addItem() on an empty box selects the first entry.
    refreshIndex();
}

void ComboBox2::refreshIndex()
{
    IEnumProfileAdapter *a = m_binding.adapter();
    if (!a)
        return;
    m_updating = true;
    // With 3 entries, an index of 5 selects row 2 and -1 selects row 0. An empty box gets -1,
    // which is no selection.
    setCurrentIndex(count() > 0 ? qBound(0, a->currentIndex(), count() - 1) : -1);
    m_updating = false;
}

TabletComboBox::TabletComboBox(QWidget *parent)
    : QWidget(parent), m_caption(new QLabel(this)), m_combo(new ComboBox2(this))
{
    m_caption->setObjectName(QStringLiteral("captionLabel"));
    m_combo->setObjectName(QStringLiteral("comboBox"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_caption);
    row->addWidget(m_combo, 1);
}

TabletComboBox::~TabletComboBox() = default;

void TabletComboBox::setText(const QString &caption)
{
    m_caption->setText(caption);
    // An empty caption is hidden so that it takes no room in the row.
    m_caption->setVisible(!caption.isEmpty());
}

QString TabletComboBox::text() const
{
    return m_caption->text();
}

void TabletComboBox::setProfile(BaseProfile *profile, IEnumProfileAdapter *adapter)
{
    m_combo->setProfile(profile, adapter);
}

BaseProfile *TabletComboBox::profile() const
{
    return m_combo->profile();
}

IEnumProfileAdapter *TabletComboBox::adapter() const
{
    return m_combo->adapter();
}

TabletComboBox2::TabletComboBox2(QWidget *parent) : TabletComboBox(parent)
{
    // Hidden only to begin with: setText() with a non-empty caption shows it again.
    m_caption->setVisible(false);
}

TabletComboBox2::~TabletComboBox2() = default;

void TabletComboBox2::setIcons(const QStringList &iconPaths)
{
    m_combo->setIcons(iconPaths);
}

TabletMenuButton::TabletMenuButton(QWidget *parent) : QPushButton(parent), m_menu(new QMenu(this))
{
    setMenu(m_menu);
}

TabletMenuButton::~TabletMenuButton() = default;

// Owns adapter by the same rule as ComboBox2::setProfile().
void TabletMenuButton::setProfile(BaseProfile *profile, IEnumProfileAdapter *adapter)
{
    reset();
    if (!profile) {
        delete adapter;
        return;
    }
    m_binding.set(profile, adapter);
    afterSetProfile();
}

void TabletMenuButton::reset()
{
    m_binding.clear();
    m_menu->clear();
}

void TabletMenuButton::afterSetProfile()
{
    BaseProfile *p = m_binding.profile();
    // Rebuilds on each change type, since the button text and the check marks both follow the
    // current index.
    m_binding.track(connect(p, &BaseProfile::profileChanged, this, [this] { rebuild(); }));
    m_binding.track(connect(p, &QObject::destroyed, this, [this] { reset(); }));
    followProfile(this, m_binding);
    rebuild();
}

void TabletMenuButton::rebuild()
{
    m_menu->clear();
    IEnumProfileAdapter *a = m_binding.adapter();
    if (!a)
        return;
    const QStringList texts = a->entryTexts();
    const int current = a->currentIndex();
    for (int i = 0; i < texts.size(); ++i) {
        QAction *action = m_menu->addAction(texts.at(i));
        action->setCheckable(true);
        action->setChecked(i == current);
        connect(action, &QAction::triggered, this, [this, i] {
            if (IEnumProfileAdapter *ad = m_binding.adapter())
                ad->setCurrentIndex(i);
            // The click has toggled the action's own check mark, so the marks are rebuilt even if
            // the adapter kept its index.
            rebuild();
        });
    }
    // An index outside the entries leaves the button without text.
    setText(current >= 0 && current < texts.size() ? texts.at(current) : QString());
}

} // namespace Profile
