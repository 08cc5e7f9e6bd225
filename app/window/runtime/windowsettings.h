#ifndef LUMETRA_RUNTIME_WINDOWSETTINGS_H
#define LUMETRA_RUNTIME_WINDOWSETTINGS_H

#include "runtime/settingkey.h"

#include <QSize>

// The settings only the window reads, each declared once. All of them are the device profile's:
// how the window looks, starts and updates on one instrument's bench.
namespace WindowSettings {

// What the window loads at start-up: the name of a StartupMode, and the file of "User".
inline const SettingKey<QString> StartupMode{QStringLiteral("StartupMode"), QStringLiteral("Default"),
                                             SettingsFileKind::Profile};
inline const SettingKey<QString> StartupUserPath{QStringLiteral("StartupUserPath"), QString(),
                                                 SettingsFileKind::Profile};

inline const SettingKey<QSize> MainWindowSize{QStringLiteral("MainWindow/Size"), QSize(),
                                              SettingsFileKind::Profile};

inline const SettingKey<double> Brightness{QStringLiteral("Brightness"), 0.3, SettingsFileKind::Profile};
inline const SettingKey<bool> HapticFeedback{QStringLiteral("HapticFeedback"), false,
                                             SettingsFileKind::Profile};

inline const SettingKey<bool> UpdateNotification{QStringLiteral("Update/Notification"), true,
                                                 SettingsFileKind::Profile};
// The whole package address; without it one is made of the base address and the package name.
inline const SettingKey<QString> UpdateUrl{QStringLiteral("Update/Url"), QString(),
                                           SettingsFileKind::Profile};
inline const SettingKey<QString> UpdateBaseUrl{QStringLiteral("Update/BaseUrl"),
                                               QStringLiteral("https://update.corvane.com/lumetra/"),
                                               SettingsFileKind::Profile};
// Empty reads as "Lumetra" too; the embedded file spells it out so that a user sees what to change.
inline const SettingKey<QString> UpdatePackageName{QStringLiteral("Update/PackageName"), QString(),
                                                   SettingsFileKind::Profile};
// Only the embedded file names it; nothing reads it: an update package's language is always the
// release's own.
inline const SettingKey<QString> UpdateLanguage{QStringLiteral("Update/Language"), QStringLiteral("cn"),
                                                SettingsFileKind::Profile};

// Pointer tolerances of the plots; absent, each plot keeps its own.
inline const SettingKey<double> ActiveTraceDoubleClickYTolerancePx{
    QStringLiteral("Interaction/ActiveTraceDoubleClickYTolerancePx"), 0.0, SettingsFileKind::Profile};
inline const SettingKey<double> DoubleClickPeakHalfWidthPx{
    QStringLiteral("Interaction/DoubleClickPeakHalfWidthPx"), 0.0, SettingsFileKind::Profile};
inline const SettingKey<double> MarkerHitTolerancePx{QStringLiteral("Interaction/MarkerHitTolerancePx"), 0.0,
                                                     SettingsFileKind::Profile};

// A plot's start-up trace n (1 to 4): its format and S-parameter by enum name, in the plot's group.
SettingKey<QString> plotTraceFormat(const QString &plot, int trace);
SettingKey<QString> plotTraceSParam(const QString &plot, int trace);

} // namespace WindowSettings

#endif
