#ifndef LUMETRA_PROFILE_PROFILEADAPTERINTERFACES_H
#define LUMETRA_PROFILE_PROFILEADAPTERINTERFACES_H

#include "profile/profile_export.h"

#include <QString>
#include <QStringList>

namespace Profile {

// What a numeric widget needs of the profile it edits.
class PROFILE_EXPORT INumProfileAdapter
{
public:
    virtual ~INumProfileAdapter();
    virtual void valueTexts(QString &number, QString &unit) const = 0;
    virtual QString currentText() const = 0;
    virtual QStringList unitTexts() const = 0;
    virtual void setValueFromText(const QString &text) = 0;
    virtual void stepUp() = 0;
    virtual void stepDown() = 0;
    // Turns typed text into the text of the value it would set (or of the current value).
    virtual void fixupText(QString &text) const = 0;
};

// What a list widget needs of the enumeration profile it edits.
class PROFILE_EXPORT IEnumProfileAdapter
{
public:
    virtual ~IEnumProfileAdapter();
    virtual int currentIndex() const = 0;
    virtual void setCurrentIndex(int index) = 0;
    virtual QStringList entryTexts() const = 0;
};

} // namespace Profile

#endif
