/*
 * Builds screenshot file names from a kind and a timestamp, then probes the target folder and adds
 * a counter until the name is free.
 */
#include "mainwindow/screenshotnames.h"

#include <QDir>
#include <QFileInfo>

QString screenshotBaseName(int kind, const QDateTime &time)
{
    const QDateTime when = time.isValid() ? time : QDateTime::currentDateTime();
    return QStringLiteral("%1_%2").arg(kind != 0 ? QStringLiteral("screen") : QStringLiteral("plot"),
                                       when.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
}

QString uniqueScreenshotBaseName(const QString &folder, int kind, const QString &suffix,
                                 const QDateTime &time)
{
    // Takes the suffix with or without its leading dot, so ".png" and "png" both test for
    // base.png.
    const QString extension = suffix.startsWith(QLatin1Char('.')) ? suffix.mid(1) : suffix;
    const QString base = screenshotBaseName(kind, time);
    const QDir dir(folder);
    auto taken = [&](const QString &candidate) {
        return QFileInfo::exists(
            dir.filePath(extension.isEmpty() ? candidate : candidate + QLatin1Char('.') + extension));
    };
    if (!taken(base))
        return base;
    for (int n = 1;; ++n) {
        // Two digits are a minimum width, not a limit: _01 to _99 are followed by _100.
        const QString candidate = QStringLiteral("%1_%2").arg(base).arg(n, 2, 10, QLatin1Char('0'));
        if (!taken(candidate))
            return candidate;
    }
}
