#ifndef LUMETRA_RUNTIME_WINDOWSETTINGS_H
#define LUMETRA_RUNTIME_WINDOWSETTINGS_H

#include "runtime/settingkey.h"

#include <QSize>

// The settings only the window reads, each declared once.
namespace WindowSettings {

// What the window loads at start-up: the name of a StartupMode, and the file of "User".
inline const SettingKey<QString> StartupMode{QStringLiteral("StartupMode"), QStringLiteral("Default")};
inline const SettingKey<QString> StartupUserPath{QStringLiteral("StartupUserPath"), QString()};

inline const SettingKey<QSize> MainWindowSize{QStringLiteral("MainWindow/Size"), QSize()};

inline const SettingKey<double> Brightness{QStringLiteral("Brightness"), 0.3};
inline const SettingKey<bool> HapticFeedback{QStringLiteral("HapticFeedback"), false};

inline const SettingKey<bool> UpdateNotification{QStringLiteral("Update/Notification"), true};
// The whole package address; without it one is made of the base address and the package name.
inline const SettingKey<QString> UpdateUrl{QStringLiteral("Update/Url"), QString()};
inline const SettingKey<QString> UpdateBaseUrl{QStringLiteral("Update/BaseUrl"),
                                               QStringLiteral("https://update.corvane.com/lumetra/")};
inline const SettingKey<QString> UpdatePackageName{QStringLiteral("Update/PackageName"), QString()};

// Pointer tolerances of the plots; absent, each plot keeps its own.
inline const SettingKey<double> ActiveTraceDoubleClickYTolerancePx{
    QStringLiteral("Interaction/ActiveTraceDoubleClickYTolerancePx"), 0.0};
inline const SettingKey<double> DoubleClickPeakHalfWidthPx{
    QStringLiteral("Interaction/DoubleClickPeakHalfWidthPx"), 0.0};
inline const SettingKey<double> MarkerHitTolerancePx{QStringLiteral("Interaction/MarkerHitTolerancePx"), 0.0};

// A plot's start-up trace n (1 to 4): its format and S-parameter by enum name, in the plot's group.
SettingKey<QString> plotTraceFormat(const QString &plot, int trace);
SettingKey<QString> plotTraceSParam(const QString &plot, int trace);

} // namespace WindowSettings

#endif
