#ifndef LUMETRA_PROFILE_NUMPROFILEUNITTOOL_H
#define LUMETRA_PROFILE_NUMPROFILEUNITTOOL_H

#include "profile/profile_export.h"

#include <QString>
#include <QStringList>

namespace Profile {

// Unit kinds of numeric profiles. The numbers are stored by callers; keep them.
enum NumProfileUnitType : qint32 {
    UnitNone = 0,
    UnitFrequency = 1, // Hz with prefixes
    UnitPower = 2,     // dBm
    UnitTime = 3,      // s with prefixes
    UnitDistance = 4,  // m with prefixes
    UnitOhm = 5,
    UnitFarad = 6,
    UnitHenry = 7,
    UnitVolt = 8,
    UnitAmpere = 9,
    UnitWatt = 10,
    UnitDb = 13,
    UnitPercent = 16,
    UnitDegree = 17,
};

// Formats and parses numbers with the unit texts of a unit kind. Kinds with prefixes pick
// the prefix that keeps the number between 1 and 1000; the others print the bare unit.
class PROFILE_EXPORT NumProfileUnitTool
{
public:
    static NumProfileUnitTool *instance();

    // trimZeros drops trailing zeros of the fixed-point number. One text: number then unit,
    // no space ("1.5GHz"); non-finite values give "--".
    QString double2Str(double value, NumProfileUnitType type, int decimals, bool trimZeros) const;
    void double2Str(double value, NumProfileUnitType type, int decimals, bool trimZeros, QString &number,
                    QString &unit) const;

    // A number followed by a unit text of the kind (spaces allowed; an empty unit is the base
    // unit). Text that does not read gives NaN and *ok false.
    double str2Double(const QString &text, NumProfileUnitType type, bool *ok = nullptr) const;

    QStringList getNumKeyboardUnitStrs(NumProfileUnitType type) const;
    // "G" -> "GHz", "" -> "Hz"; a text that matches nothing comes back trimmed.
    QString unitStrAutoComple(const QString &unit, NumProfileUnitType type) const;
    bool validateUnitStr(const QString &unit, NumProfileUnitType type) const;

    // The factor of a complete unit text of the kind, 0 when the kind has no such unit.
    double unitFactor(const QString &unit, NumProfileUnitType type) const;

private:
    NumProfileUnitTool() = default;
};

} // namespace Profile

#endif
