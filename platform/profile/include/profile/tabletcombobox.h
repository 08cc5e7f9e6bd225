#ifndef LUMETRA_PROFILE_TABLETCOMBOBOX_H
#define LUMETRA_PROFILE_TABLETCOMBOBOX_H

#include "profile/profile_export.h"
#include "profile/profileadapterinterfaces.h"
#include "profile/profilewidgetbinding.h"

#include <QComboBox>
#include <QPushButton>
#include <QWidget>

class QLabel;
class QMenu;

namespace Profile {

class BaseProfile;

// A combo box bound to an enumeration profile: shows the entry texts, selects the profile's
// entry and gives a chosen entry to the profile. Rebuilds the list when the entries change.
class PROFILE_EXPORT ComboBox2 : public QComboBox
{
    Q_OBJECT
public:
    explicit ComboBox2(QWidget *parent = nullptr);
    ~ComboBox2() override;

    void setProfile(BaseProfile *profile, IEnumProfileAdapter *adapter);
    BaseProfile *profile() const { return m_binding.profile(); }
    IEnumProfileAdapter *adapter() const { return m_binding.adapter(); }

    // One icon path per entry, in entry order; kept for later rebuilds.
    void setIcons(const QStringList &iconPaths);
    QStringList icons() const { return m_icons; }

private:
    void reset();
    void afterSetProfile();
    void rebuild();
    void refreshIndex();

    ProfileWidgetBinding<IEnumProfileAdapter> m_binding;
    QStringList m_icons;
    bool m_updating = false;
};

// A caption beside a ComboBox2.
class PROFILE_EXPORT TabletComboBox : public QWidget
{
    Q_OBJECT
public:
    explicit TabletComboBox(QWidget *parent = nullptr);
    ~TabletComboBox() override;

    void setText(const QString &caption);
    QString text() const;

    void setProfile(BaseProfile *profile, IEnumProfileAdapter *adapter);
    BaseProfile *profile() const;
    IEnumProfileAdapter *adapter() const;

    ComboBox2 *comboBox() const { return m_combo; }

protected:
    QLabel *m_caption;
    ComboBox2 *m_combo;
};

// The tablet combo box with one icon per entry.
class PROFILE_EXPORT TabletComboBox2 : public TabletComboBox
{
    Q_OBJECT
public:
    explicit TabletComboBox2(QWidget *parent = nullptr);
    ~TabletComboBox2() override;

    void setIcons(const QStringList &iconPaths);
};

// A button whose menu lists the entries; the caption shows the current entry.
class PROFILE_EXPORT TabletMenuButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TabletMenuButton(QWidget *parent = nullptr);
    ~TabletMenuButton() override;

    void setProfile(BaseProfile *profile, IEnumProfileAdapter *adapter);
    BaseProfile *profile() const { return m_binding.profile(); }
    IEnumProfileAdapter *adapter() const { return m_binding.adapter(); }
    QMenu *entryMenu() const { return m_menu; }

private:
    void reset();
    void afterSetProfile();
    void rebuild();

    QMenu *m_menu;
    ProfileWidgetBinding<IEnumProfileAdapter> m_binding;
};

} // namespace Profile

#endif
