#ifndef LUMETRA_MAINWINDOW_SCREENSHOTNAMES_H
#define LUMETRA_MAINWINDOW_SCREENSHOTNAMES_H

#include <QDateTime>
#include <QString>

// "screen_yyyyMMdd_HHmmss_zzz" (kind not 0) or "plot_..." (kind 0); an invalid time means now.
QString screenshotBaseName(int kind, const QDateTime &time);
// The base name, or base_01, base_02, ... when a file of that name already exists in folder.
QString uniqueScreenshotBaseName(const QString &folder, int kind, const QString &suffix,
                                 const QDateTime &time);

#endif
