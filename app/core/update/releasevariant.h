#ifndef LUMETRA_UPDATE_RELEASEVARIANT_H
#define LUMETRA_UPDATE_RELEASEVARIANT_H

#include <QString>

// Which release of the program this build is; steers update packages and the Qt catalog.
// Both texts are trimmed and lower-case.
struct ReleaseVariant
{
    QString variant;
    QString language;
};

// Valid pairs are standard/cn, standard/en and standard/ru. On failure out is left as it was.
bool makeReleaseVariant(const QString &variant, const QString &language, ReleaseVariant *out = nullptr,
                        QString *error = nullptr);

ReleaseVariant currentReleaseVariant();

// "512 B", "1.5 KB", "3.0 MB": the sizes the update dialog shows.
QString formatByteSize(qint64 bytes);

#endif
