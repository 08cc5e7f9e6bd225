#ifndef LUMETRA_RUNTIME_STARTUPSTATE_H
#define LUMETRA_RUNTIME_STARTUPSTATE_H

#include "device/vnarecords.h"

#include <QDateTime>
#include <QString>

// What the main window restores when it opens (settings key "StartupMode").
enum class StartupMode : int { Default = 0, Last = 1, User = 2 };

// The working folder of this instance, created when missing; empty when it cannot be created.
QString sessionDirectoryPath();
// "current.vnaz" and "last.vnaz" in the session folder (empty without one). Without an instance
// context an archive left in the old per-user data folder is copied over once.
QString currentStartupStatePath();
QString lastStartupStatePath();

StartupMode startupModeFromString(const QString &text);
QString startupModeName(StartupMode mode);
QString normalizeUserPath(const QString &text);

// Number texts for file names: 1.5 -> "1p5", 1.25e9 Hz -> "1p25g".
QString trimFileNumber(double value);
QString formatFileFrequency(double hz);

QString frequencyRangeFileToken(const VnaRecords::AppliedConfig &config);
QString powerFileToken(const VnaRecords::AppliedConfig &config);
QString ifBandwidthFileToken(const VnaRecords::AppliedConfig &config);

// "<frequency>_<power>_<ifbw>_yyMMdd_HHmmss"; an invalid dateTime means now.
QString defaultSetupFileBaseName(const VnaRecords::AppliedConfig &config, const QDateTime &dateTime,
                                 const QString &frequencyToken = QString());
QString defaultSetupFileName(const VnaRecords::AppliedConfig &config, const QDateTime &dateTime);

#endif
