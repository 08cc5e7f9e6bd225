#ifndef LUMETRA_UPDATE_RELEASEVARIANT_H
#define LUMETRA_UPDATE_RELEASEVARIANT_H

#include <QString>

// Which release of the program this build is; steers update packages and the Qt catalog.
struct ReleaseVariant
{
    QString variant;
    QString language;
};

ReleaseVariant currentReleaseVariant();

#endif
