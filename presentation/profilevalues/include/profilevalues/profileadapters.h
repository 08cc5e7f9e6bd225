/*
 * Lets list and number widgets work on profiles through text and index interfaces without knowing
 * the value type. Both adapters hold no value of their own: each read asks the profile, and each
 * write goes through the profile's setValue, which applies limits or list membership and announces
 * a change. The number adapter formats and parses with the shared unit tool, using the profile's
 * unit type, and takes its steps from the profile's step policy. Typed text can be put in order
 * with fixupText, which changes just the text, while setValueFromText writes the value.
 */
#ifndef LUMETRA_PROFILEVALUES_PROFILEADAPTERS_H
#define LUMETRA_PROFILEVALUES_PROFILEADAPTERS_H

#include "profilevalues/enumprofile.h"
#include "profilevalues/numprofile.h"

#include <limits>
#include <profile/numprofileunittool.h>
#include <profile/profileadapterinterfaces.h>

namespace Profile {

// Serves a numeric profile to the tablet widgets: texts through the unit tool, steps through
// the profile's policy.
template <typename T> class NumProfileAdapter : public INumProfileAdapter
{
public:
    explicit NumProfileAdapter(NumProfile<T> *p) : profile(p) {}

    void valueTexts(QString &number, QString &unit) const override
    {
        tool()->double2Str(double(profile->value()), profile->unitType, profile->decimals,
                           profile->formatFlag, number, unit);
    }
    QString currentText() const override
    {
        return tool()->double2Str(double(profile->value()), profile->unitType, profile->decimals,
                                  profile->formatFlag);
    }
    QStringList unitTexts() const override { return tool()->getNumKeyboardUnitStrs(profile->unitType); }

    void setValueFromText(const QString &text) override
    {
        // The shown text can hold fewer digits than the value, so writing back unchanged text
        // could round the value. Equal text therefore leaves it alone.
        if (text == currentText())
            return;
        profile->setValue(T(tool()->str2Double(text, profile->unitType)));
    }

    void stepUp() override
    {
        // A profile given an unknown step type has no policy, and then stepping does nothing.
        if (!profile->stepPolicy)
            return;
        T n = profile->stepPolicy->nextValue();
        // A next value below the current one counts as a wrap past the type's range and becomes
        // the largest T, which setValue then cuts to the profile's maximum. Normal steps pass
        // through: with the 1-2-5 policy, 20 gives 50.
        if (profile->value() > n)
            n = std::numeric_limits<T>::max();
        profile->setValue(n);
    }

    void stepDown() override
    {
        if (!profile->stepPolicy)
            return;
        T p = profile->stepPolicy->previousValue();
        if (p > profile->value())
            p = std::numeric_limits<T>::min();
        profile->setValue(p);
    }

    void fixupText(QString &text) const override
    {
        const QString typed = text.trimmed();
        int last = -1;
        // Splits at the last digit or point, so everything behind it is the unit: "12.5 MHz" gives
        // last = 3, number "12.5" and unit " MHz". Text with neither falls back to the current
        // value's text.
        for (int i = typed.size() - 1; i >= 0; --i) {
            if (QStringLiteral("0123456789.").contains(typed.at(i))) {
                last = i;
                break;
            }
        }
        if (last < 0) {
            text = currentText();
            return;
        }
        const QString number = typed.left(last + 1);
        bool ok = false;
        number.toDouble(&ok);
        if (!ok) {
            text = currentText();
            return;
        }
        const QString unit = tool()->unitStrAutoComple(typed.mid(last + 1), profile->unitType);
        if (!tool()->validateUnitStr(unit, profile->unitType)) {
            text = currentText();
            return;
        }
        bool read = false;
        double value = tool()->str2Double(number + unit, profile->unitType, &read);
        if (!read) {
            text = currentText();
            return;
        }
        // The limits are applied here too, so the text shows the value that setValue would keep.
        // The profile itself is not changed.
        if (value > double(profile->maximum))
            value = double(profile->maximum);
        if (value < double(profile->minimum))
            value = double(profile->minimum);
        text = tool()->double2Str(value, profile->unitType, profile->decimals, profile->formatFlag);
    }

    // Not owned: the adapter never deletes it, and the profile must outlive the adapter.
    NumProfile<T> *profile;

private:
    static NumProfileUnitTool *tool() { return NumProfileUnitTool::instance(); }
};

// Serves an enumeration profile to the list widgets.
template <typename T> class EnumProfileAdapter : public IEnumProfileAdapter
{
public:
    explicit EnumProfileAdapter(EnumProfile<T> *p) : profile(p) {}

    int currentIndex() const override
    {
        const T v = profile->value();
        for (int i = 0; i < profile->entries.size(); ++i) {
            if (profile->entries.at(i).first == v)
                return i;
        }
        // A value that is not listed, or an empty list, reads as index 0.
        return 0;
    }

    // An index outside the list is ignored.
    void setCurrentIndex(int index) override
    {
        if (index < 0 || index >= profile->entries.size())
            return;
        profile->setValue(profile->entries.at(index).first);
    }

    QStringList entryTexts() const override
    {
        QStringList texts;
        for (const auto &e : profile->entries)
            texts << e.second;
        return texts;
    }

    EnumProfile<T> *profile;
};

} // namespace Profile

#endif
