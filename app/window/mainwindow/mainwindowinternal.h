#ifndef LUMETRA_MAINWINDOW_MAINWINDOWINTERNAL_H
#define LUMETRA_MAINWINDOW_MAINWINDOWINTERNAL_H

// What the main window's source files share; nothing outside the window includes it.

#include <QString>

namespace MainWindowInternal {

inline const QString LocalHost = QStringLiteral("127.0.0.1");

} // namespace MainWindowInternal

#endif
