/*
 * Normalizes and checks the variant and language pair, supplies this build's fixed pair through
 * that same check, and formats byte counts as text.
 */
#include "update/releasevariant.h"

#include <QCoreApplication>

// Accepts " Standard " with "EN" as standard/en. Both pointers may be null; success clears an old
// error text.
bool makeReleaseVariant(const QString &variant, const QString &language, ReleaseVariant *out, QString *error)
{
    const QString normalVariant = variant.trimmed().toLower();
    const QString normalLanguage = language.trimmed().toLower();
    const bool valid = normalVariant == QLatin1String("standard") &&
                       (normalLanguage == QLatin1String("cn") || normalLanguage == QLatin1String("en") ||
                        normalLanguage == QLatin1String("ru"));
    if (!valid) {
        if (error)
            *error =
                QCoreApplication::translate(
                    "ReleaseVariant",
                    "Unsupported release variant '%1/%2'; expected standard/cn, standard/en, or standard/ru.")
                    .arg(variant, language);
        return false;
    }
    if (out)
        *out = ReleaseVariant{normalVariant, normalLanguage};
    if (error)
        error->clear();
    return true;
}

ReleaseVariant currentReleaseVariant()
{
    ReleaseVariant variant;
    makeReleaseVariant(QStringLiteral("standard"), QStringLiteral("cn"), &variant);
    return variant;
}

// Units step at 1024 and end at MB: 1536 gives "1.5 KB", 2147483648 gives "2048.0 MB".
QString formatByteSize(qint64 bytes)
{
    if (bytes < 1024)
        return QCoreApplication::translate("QObject", "%1 B").arg(bytes);
    if (bytes < 1048576)
        return QCoreApplication::translate("QObject", "%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QCoreApplication::translate("QObject", "%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
}
