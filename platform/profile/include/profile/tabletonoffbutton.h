#ifndef LUMETRA_PROFILE_TABLETONOFFBUTTON_H
#define LUMETRA_PROFILE_TABLETONOFFBUTTON_H

#include "profile/profile_export.h"
#include "profile/profilewidgetbinding.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <functional>

namespace Profile {

class BaseProfile;

// Reads and writes a boolean profile through two functions, so that the widgets need not
// know the typed profile.
struct PROFILE_EXPORT BoolProfileAccess
{
    std::function<bool()> get;
    std::function<void(bool)> set;
};

// A checkable on/off switch bound to a Profile::Profile<bool>: a click gives the profile the
// opposite of its value; the check state always shows the profile's value.
class PROFILE_EXPORT TabletOnOffButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TabletOnOffButton(QWidget *parent = nullptr);
    ~TabletOnOffButton() override;

    // P is a boolean profile (value(), setValue(bool)) derived from BaseProfile.
    template <typename P> void bindProfile(P *profile)
    {
        if (!profile) {
            setBoolProfile(nullptr, {});
            return;
        }
        setBoolProfile(profile, {[profile] { return bool(profile->value()); },
                                 [profile](bool on) { profile->setValue(on); }});
    }
    void setBoolProfile(BaseProfile *profile, BoolProfileAccess access);
    BaseProfile *profile() const { return m_binding.profile(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;

private:
    void refreshValue();

    ProfileWidgetBinding<BoolProfileAccess> m_binding;
};

// The check-box form of the same binding.
class PROFILE_EXPORT CheckButton : public QCheckBox
{
    Q_OBJECT
public:
    explicit CheckButton(QWidget *parent = nullptr);
    ~CheckButton() override;

    template <typename P> void bindProfile(P *profile)
    {
        if (!profile) {
            setBoolProfile(nullptr, {});
            return;
        }
        setBoolProfile(profile, {[profile] { return bool(profile->value()); },
                                 [profile](bool on) { profile->setValue(on); }});
    }
    void setBoolProfile(BaseProfile *profile, BoolProfileAccess access);
    BaseProfile *profile() const { return m_binding.profile(); }

protected:
    void nextCheckState() override;

private:
    void refreshValue();

    ProfileWidgetBinding<BoolProfileAccess> m_binding;
};

} // namespace Profile

#endif
