/*
 * Locates the session archives and builds file-name tokens from an applied sweep configuration.
 * Both archive paths go through startupStatePath, which first has sessionDirectoryPath create the
 * folder. The token functions read the configuration through profileOf, trying the frequency sweep
 * and then the power sweep, and defaultSetupFileBaseName joins their results with a timestamp. No
 * state is kept here, but asking for a path can create a folder and copy a file.
 */
#include "runtime/startupstate.h"

#include "runtime/instancecontext.h"
#include "utils/numberformat.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cmath>

namespace {

using Config = VnaRecords::AppliedConfig;
using FreqProfile = VnaRecords::FreqSweepProfile;
using PowerProfile = VnaRecords::PowerSweepProfile;

// An empty variant stands for the mode's default profile; a variant of the wrong kind is unknown.
template <typename Profile> bool profileOf(const Config &config, VnaRecords::Mode mode, Profile *profile)
{
    // Returning false rather than warning lets callers try one mode after the other.
    if (config.mode != mode)
        return false;
    if (!config.profile.isValid()) {
        *profile = Profile();
        return true;
    }
    // Without this check value<Profile>() could yield a default profile for a foreign type, and
    // the file name would show numbers that were never applied.
    if (config.profile.userType() != qMetaTypeId<Profile>())
        return false;
    *profile = config.profile.value<Profile>();
    return true;
}

QString startupStatePath(const QString &fileName)
{
    const QString dir = sessionDirectoryPath();
    if (dir.isEmpty()) {
        qWarning() << "[Startup] Session directory is unavailable, cannot build archive path.";
        return QString();
    }
    const QString path = QDir(dir).filePath(fileName);
    // Copying only when the target is missing keeps an archive already in the session folder from
    // being replaced. A failed copy is logged and the path is still returned, so the file may not
    // exist.
    if (!InstanceContext::isInitialized() && !QFileInfo::exists(path)) {
        const QString oldLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (!oldLocation.isEmpty()) {
            const QString old = QDir(oldLocation).filePath(fileName);
            if (QFileInfo::exists(old) && !QFile::copy(old, path))
                qWarning() << "[Startup] Failed to migrate archive from" << old << "to" << path;
        }
    }
    return path;
}

} // namespace

QString sessionDirectoryPath()
{
    // Without an instance context the folder sits beside the executable's own: /opt/app/bin leads
    // to /opt/app/session.
    const QString dir = InstanceContext::isInitialized()
                            ? QDir::cleanPath(InstanceContext::sessionDirectory())
                            : QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                                                  .absoluteFilePath(QStringLiteral("../session")));
    // mkpath also succeeds for a folder that already exists, so repeated calls are fine.
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return QString();
    return dir;
}

QString currentStartupStatePath()
{
    return startupStatePath(QStringLiteral("current.vnaz"));
}

QString lastStartupStatePath()
{
    return startupStatePath(QStringLiteral("last.vnaz"));
}

// Ignores case and surrounding blanks, so " last " gives Last; empty or unknown text falls back to
// Default.
StartupMode startupModeFromString(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("Last"), Qt::CaseInsensitive) == 0)
        return StartupMode::Last;
    if (trimmed.compare(QLatin1String("User"), Qt::CaseInsensitive) == 0)
        return StartupMode::User;
    return StartupMode::Default;
}

// Returns the spellings that startupModeFromString accepts, so a stored name reads back as the
// same mode.
QString startupModeName(StartupMode mode)
{
    switch (mode) {
    case StartupMode::Last:
        return QStringLiteral("Last");
    case StartupMode::User:
        return QStringLiteral("User");
    case StartupMode::Default:
        break;
    }
    return QStringLiteral("Default");
}

QString normalizeUserPath(const QString &text)
{
    // Backslashes become slashes only where they are the native separator, as on Windows;
    // elsewhere they are legal in file names and stay.
    return QDir::fromNativeSeparators(text.trimmed());
}

// Rounds to six decimals. Replacing the point keeps the fraction from looking like a file
// extension.
QString trimFileNumber(double value)
{
    QString text = Utils::trimTrailingZeros(QString::number(value, 'f', 6));
    text.replace(QLatin1Char('.'), QLatin1Char('p'));
    return text;
}

QString formatFileFrequency(double hz)
{
    // The unit is chosen by size without the sign, then the signed value is scaled: 2500000 gives
    // "2p5m", where m means mega.
    const double magnitude = std::fabs(hz);
    if (magnitude >= 1e9)
        return trimFileNumber(hz / 1e9) + QLatin1Char('g');
    if (magnitude >= 1e6)
        return trimFileNumber(hz / 1e6) + QLatin1Char('m');
    if (magnitude >= 1000)
        return trimFileNumber(hz / 1000) + QLatin1Char('k');
    return trimFileNumber(hz);
}

// A sweep from 1 MHz to 3 GHz gives "1m3g"; a power sweep at 1 GHz gives "power-1g".
QString frequencyRangeFileToken(const Config &config)
{
    FreqProfile freq;
    if (profileOf(config, VnaRecords::Mode::FreqSweep, &freq))
        return formatFileFrequency(freq.startFreq) + formatFileFrequency(freq.stopFreq);
    PowerProfile power;
    if (profileOf(config, VnaRecords::Mode::PowerSweep, &power))
        return QStringLiteral("power-") + formatFileFrequency(power.cwFreq);
    return QStringLiteral("unknown");
}

QString powerFileToken(const Config &config)
{
    FreqProfile freq;
    if (profileOf(config, VnaRecords::Mode::FreqSweep, &freq))
        return trimFileNumber(freq.powerLevel) + QStringLiteral("dbm");
    PowerProfile power;
    // The hyphen separates the two levels and is also the minus sign: -10 to 0 gives "-10-0dbm".
    if (profileOf(config, VnaRecords::Mode::PowerSweep, &power))
        return trimFileNumber(power.startPower) + QLatin1Char('-') + trimFileNumber(power.stopPower) +
               QStringLiteral("dbm");
    return QStringLiteral("unknown");
}

// The unit letter of formatFileFrequency runs into the suffix: 1000 gives "1khz", 300 gives
// "300hz".
QString ifBandwidthFileToken(const Config &config)
{
    FreqProfile freq;
    if (profileOf(config, VnaRecords::Mode::FreqSweep, &freq))
        return formatFileFrequency(freq.ifbw) + QStringLiteral("hz");
    PowerProfile power;
    if (profileOf(config, VnaRecords::Mode::PowerSweep, &power))
        return formatFileFrequency(power.ifbw) + QStringLiteral("hz");
    return QStringLiteral("unknown");
}

QString defaultSetupFileBaseName(const Config &config, const QDateTime &dateTime,
                                 const QString &frequencyToken)
{
    const QDateTime when = dateTime.isValid() ? dateTime : QDateTime::currentDateTime();
    // One arg() call with all four strings substitutes them in a single pass, so a "%2" inside
    // frequencyToken stays plain text.
    return QStringLiteral("%1_%2_%3_%4")
        .arg(frequencyToken.isEmpty() ? frequencyRangeFileToken(config) : frequencyToken,
             powerFileToken(config), ifBandwidthFileToken(config),
             when.toString(QStringLiteral("yyMMdd_HHmmss")));
}

// The empty token makes the base name derive its first part from config. The result has no file
// extension.
QString defaultSetupFileName(const Config &config, const QDateTime &dateTime)
{
    return QStringLiteral("setting_%1").arg(defaultSetupFileBaseName(config, dateTime, QString()));
}
