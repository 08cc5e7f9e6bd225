/*
 * Lets the shared keypad edit a number that lives elsewhere. The profile reaches the number
 * through two callbacks and carries its unit, decimals, step and limits; the adapter turns keypad
 * text and step presses into clamped calls of setValue. The profile applies no limits itself, so
 * code calling setValue directly must keep to the range.
 */
#ifndef LUMETRA_SIDEPAGES_PANELNUMPROFILE_H
#define LUMETRA_SIDEPAGES_PANELNUMPROFILE_H

#include "profile/baseprofile.h"
#include "profile/numprofileunittool.h"
#include "profile/profileadapterinterfaces.h"

#include <QPointer>
#include <functional>
#include <limits>

// A number edited on the shared keypad: read through a getter, written through a setter that
// may drop values, shown with a unit kind and fixed decimals.
class PanelNumProfile : public Profile::BaseProfile
{
    Q_OBJECT
public:
    PanelNumProfile(std::function<double()> getter, std::function<void(double)> setter,
                    QObject *parent = nullptr)
        : m_getter(std::move(getter)), m_setter(std::move(setter))
    {
        setParent(parent);
    }

    // Without a getter the number reads as 0.
    double value() const { return m_getter ? m_getter() : 0.0; }
    void setValue(double v)
    {
        if (m_setter)
            m_setter(v);
        // Sent even when the setter dropped the value, and after the setter has run, so a view
        // that reads again gets the number actually in force.
        emitProfileChanged(ValueChanged);
    }

    Profile::NumProfileUnitType unitType = Profile::UnitNone;
    int decimals = 3;
    double step = 1.0;
    // lowest() is the most negative double; min() would be the smallest positive one and shut out
    // zero and negatives.
    double minimum = std::numeric_limits<double>::lowest();
    double maximum = std::numeric_limits<double>::max();

private:
    std::function<double()> m_getter;
    std::function<void(double)> m_setter;
};

class PanelNumProfileAdapter : public Profile::INumProfileAdapter
{
public:
    explicit PanelNumProfileAdapter(PanelNumProfile *profile) : m_profile(profile) {}

    void valueTexts(QString &number, QString &unit) const override
    {
        // With the profile gone both strings are left as the caller passed them.
        if (m_profile)
            Profile::NumProfileUnitTool::instance()->double2Str(m_profile->value(), m_profile->unitType,
                                                                m_profile->decimals, false, number, unit);
    }
    QString currentText() const override
    {
        QString number, unit;
        valueTexts(number, unit);
        return number + unit;
    }
    QStringList unitTexts() const override
    {
        return m_profile
                   ? Profile::NumProfileUnitTool::instance()->getNumKeyboardUnitStrs(m_profile->unitType)
                   : QStringList();
    }
    void setValueFromText(const QString &text) override
    {
        if (!m_profile)
            return;
        bool ok = false;
        const double v = Profile::NumProfileUnitTool::instance()->str2Double(text, m_profile->unitType, &ok);
        // Text that does not parse changes nothing. The maximum is applied last and wins if the
        // limits cross; with limits 0 and 10, an entry of 12 is stored as 10.
        if (ok)
            m_profile->setValue(std::min(std::max(v, m_profile->minimum), m_profile->maximum));
    }
    void stepUp() override
    {
        // The last step may be shorter: from 9.5 with step 1 and maximum 10 the result is 10.
        if (m_profile)
            m_profile->setValue(std::min(m_profile->value() + m_profile->step, m_profile->maximum));
    }
    void stepDown() override
    {
        if (m_profile)
            m_profile->setValue(std::max(m_profile->value() - m_profile->step, m_profile->minimum));
    }
    // Only unreadable text is replaced, by the current value; a readable number out of range stays
    // and is clamped when it is set.
    void fixupText(QString &text) const override
    {
        if (!m_profile)
            return;
        bool ok = false;
        Profile::NumProfileUnitTool::instance()->str2Double(text, m_profile->unitType, &ok);
        if (!ok)
            text = currentText();
    }

private:
    // Guarded, as the profile may be deleted before the adapter; the methods then do nothing or
    // return empty results.
    QPointer<PanelNumProfile> m_profile;
};

#endif
