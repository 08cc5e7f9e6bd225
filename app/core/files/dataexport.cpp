/*
 * Builds names and header data for measurement exports, passes each export to its writer, and
 * imports files as memory traces. For naming, exportNameTraceId picks a trace id, exportFileTag
 * turns it into a tag of range and time, and the default name functions put that tag into a base
 * name without an extension. Trace and Touchstone data are written by TraceManager, while a TDR
 * document is built and saved from here. Imports are checked for TDR content first and for sweep
 * type afterwards. Nothing is remembered between calls, and error texts go to an optional string.
 */
#include "files/dataexport.h"

#include "runtime/startupstate.h"
#include "traces/tdrcsv.h"
#include "traces/tdrrecords.h"
#include "traces/tracemanager.h"
#include "traces/tracesamples.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSaveFile>
#include <algorithm>

namespace {

using Cfg = VnaRecords;

// A null pointer means the caller does not want the text, so failing code can report without
// checking first.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// A missing sample record and an empty x list count the same, so after a true result x.first() and
// x.last() may be read.
bool showsData(const TraceManager *manager, int id)
{
    const TraceSamples *samples = manager->traceData(id);
    return samples && !samples->x.isEmpty();
}

// The mode and the type held in the variant must agree. A mode whose profile is absent or of the
// other kind counts as no profile.
bool holdsProfile(const Cfg::AppliedConfig &config)
{
    return (config.mode == Cfg::Mode::FreqSweep && config.profile.canConvert<Cfg::FreqSweepProfile>()) ||
           (config.mode == Cfg::Mode::PowerSweep && config.profile.canConvert<Cfg::PowerSweepProfile>());
}

// Must be true before value<FreqSweepProfile>() is called, since a failed variant conversion
// yields a default-built profile instead of an error.
bool holdsFreqProfile(const Cfg::AppliedConfig &config)
{
    return config.mode == Cfg::Mode::FreqSweep && config.profile.canConvert<Cfg::FreqSweepProfile>();
}

// The year comes first and each field has a fixed width, so names with the same prefix sort by
// time within a century. An invalid time gives an empty string.
QString stamp(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyMMdd_HHmmss"));
}

} // namespace

QString exportSweepTypeText(int mode)
{
    if (mode == int(Cfg::ModeSettings::PowerSweep))
        return QStringLiteral("Power");
    if (mode == int(Cfg::ModeSettings::ZeroSpanCWSweep))
        return QStringLiteral("Time");
    return QStringLiteral("Frequency");
}

// Excludes the two modes whose horizontal axis is not frequency. Other values pass, including -1
// for no source.
bool isTouchstoneS2PAvailableForMode(int mode)
{
    return mode != int(Cfg::ModeSettings::PowerSweep) && mode != int(Cfg::ModeSettings::ZeroSpanCWSweep);
}

// The result fits the expectedSweepType argument of importDataFile. A mode of -1 gives Frequency
// here, so a caller that wants no sweep check has to pass -1 to the import directly.
int expectedTraceSweepType(int mode)
{
    if (mode == int(Cfg::ModeSettings::PowerSweep))
        return TraceManager::Power;
    if (mode == int(Cfg::ModeSettings::ZeroSpanCWSweep))
        return TraceManager::Time;
    return TraceManager::Frequency;
}

QString calibrationTypeExportName(int type)
{
    // The position in this table is the calibration type's number, so the order must follow the
    // enum and the bound of 8 below must follow the table's length.
    static const char *const names[] = {"OSL_1",  "OSL_2",   "OSL_12",     "SOLT_1",
                                        "SOLT_2", "SOLT_12", "Through_12", "TRL_12"};
    return type >= 0 && type < 8 ? QString::fromLatin1(names[type]) : QString();
}

int exportNameTraceId(const TraceManager *manager)
{
    if (!manager)
        return -1;
    const int active = manager->activeTraceId();
    if (active > 0 && showsData(manager, active))
        return active;
    QVector<int> ids = manager->traceIds();
    // The loop stops at the first trace with data, so sorting is what makes it the lowest id. With
    // active trace 3 empty and data in 7 and 5, the result is 5.
    std::sort(ids.begin(), ids.end());
    for (int id : ids)
        if (showsData(manager, id))
            return id;
    return active;
}

// A trace supplies the range part and the applied profile decides how it is joined to the time. A
// null manager, an id below 1 or an unknown id leaves the range empty, and a name is still
// produced.
QString exportFileTag(const TraceManager *manager, int traceId, const Cfg::AppliedConfig &config,
                      const QDateTime &time)
{
    const bool profile = holdsProfile(config);
    QString range;
    const TraceManager::TraceInfo *trace = manager && traceId >= 1 ? manager->findTrace(traceId) : nullptr;
    if (trace) {
        // A time trace has no frequency span on its x axis, so the fixed frequency is taken from
        // the profile's start, or the word "time" is used when no frequency profile is held.
        if (trace->sweepType == TraceManager::Time) {
            range = holdsFreqProfile(config)
                        ? QStringLiteral("cw") +
                              formatFileFrequency(config.profile.value<Cfg::FreqSweepProfile>().startFreq)
                        : QStringLiteral("time");
        } else if (trace->sweepType == TraceManager::Frequency && showsData(manager, traceId)) {
            // The samples come before the applied settings, so the name describes the data being
            // exported even if the sweep setup has changed since.
            const QVector<double> &x = manager->traceData(traceId)->x;
            range = formatFileFrequency(x.first()) + formatFileFrequency(x.last());
        } else if (profile) {
            range = frequencyRangeFileToken(config);
        }
    }
    if (profile)
        return defaultSetupFileBaseName(config, time, range);
    return range.isEmpty() ? stamp(time) : range + QLatin1Char('_') + stamp(time);
}

// All three texts go into one arg() call, which fills them in a single pass, so a percent sign
// with a digit inside the tag is not replaced again. Trace 2, tag "abc" and "S21" give
// "trace_T2_abc_S21".
QString defaultTraceCsvFileName(int traceId, const QString &tag, const QString &sParamName)
{
    return QStringLiteral("trace_T%1_%2_%3").arg(QString::number(traceId), tag, sParamName);
}

// The result sequence number keeps names apart for successive results of one trace with the same
// source and mode.
QString defaultTdrCsvFileName(int traceId, const TdrResult &result)
{
    return QStringLiteral("tdr_T%1_%2_%3_%4")
        .arg(QString::number(traceId), result.source, result.mode, QString::number(result.resultSequence));
}

QString defaultSParamsCsvFileName(const QString &tag)
{
    return QStringLiteral("sparams_2p_%1").arg(tag);
}

QString defaultTouchstoneFileName(const QString &tag)
{
    return QStringLiteral("s2p_%1").arg(tag);
}

TouchstoneExportMetadata buildTouchstoneExportMetadata(const ExportDeviceIdentity *device,
                                                       const Cfg::AppliedConfig &config,
                                                       const Cfg::CalibrationState &calibration,
                                                       const Cfg::CalibrationReconnectState &reconnect,
                                                       const QDateTime &time)
{
    TouchstoneExportMetadata meta;
    // The default argument is an invalid time, which stands for the moment of export.
    meta.exportTime = (time.isValid() ? time : QDateTime::currentDateTime()).toString(Qt::ISODate);
    if (device) {
        meta.manufacturer = device->manufacturer;
        meta.model = device->model;
        meta.serialNumber = device->serialNumber;
        meta.firmwareVersion = device->firmwareVersion;
    }
    // Power sweeps and unset configurations leave hasSweepSettings and the fields below at their
    // defaults.
    if (holdsFreqProfile(config)) {
        const auto profile = config.profile.value<Cfg::FreqSweepProfile>();
        meta.hasSweepSettings = true;
        meta.sweepType = profile.sweepType == Cfg::SweepType::Logarithmic ? QStringLiteral("Logarithmic")
                                                                          : QStringLiteral("Linear");
        meta.ifBandwidthHz = profile.ifbw;
        meta.sourcePowerDbm = profile.powerLevel;
        meta.averageCount = int(profile.average);
    }
    meta.hasCalibration = calibration.connected;
    // CalibrationType::Last serves as the value for no correction, so it must stay distinct from
    // the real types.
    meta.correctionOn = calibration.type != Cfg::CalibrationType::Last;
    meta.calibrationType = calibrationTypeExportName(int(calibration.type));
    // An unknown serial on either side is not treated as a mismatch. The file name is dropped if
    // both serials are known and differ, as with "A1" against "B2", so one instrument's
    // calibration file is not credited to another.
    const bool sameDevice = reconnect.deviceSerial.isEmpty() || meta.serialNumber.isEmpty() ||
                            reconnect.deviceSerial == meta.serialNumber;
    if (meta.correctionOn && sameDevice && !reconnect.calibrationFile.isEmpty())
        meta.calibrationFile = QFileInfo(reconnect.calibrationFile).fileName();
    meta.isolationSource = reconnect.isolationSource == 1   ? QStringLiteral("factory")
                           : reconnect.isolationSource == 2 ? QStringLiteral("user")
                                                            : QStringLiteral("none");
    return meta;
}

bool writeTdrCsvFile(const QString &path, const QByteArray &document, QString *error)
{
    QSaveFile file(path);
    // The steps run in order and stop at the first failure. The byte count catches a short write
    // before commit() replaces the target, so an existing file at the path keeps its content until
    // the new one is complete.
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit()) {
        setError(error, file.errorString());
        return false;
    }
    return true;
}

bool exportActiveTraceCsvFile(const TraceManager &manager, const QString &path, const QString &sweepTypeText,
                              QString *error)
{
    const int id = manager.activeTraceId();
    if (id < 1) {
        setError(error, QObject::tr("No active trace to export."));
        return false;
    }
    if (manager.isTdrEnabled(id)) {
        const TdrResult *result = manager.tdrResult(id);
        // There is no fallback to the plain trace CSV, which would save a different kind of data
        // from the one selected.
        if (!result) {
            setError(error, QObject::tr("The trace has no time-domain result to export."));
            return false;
        }
        return writeTdrCsvFile(path, buildTdrCsv(*result), error);
    }
    return manager.exportTraceCsv(id, path, sweepTypeText, error);
}

bool exportAllSParamsCsvFile(const TraceManager &plotA, const QString &path, const QString &sweepTypeText,
                             QString *error)
{
    return plotA.exportSParametersCsv(path, sweepTypeText, error);
}

bool exportTouchstoneFile(const TraceManager &manager, const QString &path,
                          const TouchstoneExportMetadata &meta, QString *error, QStringList *notMeasured)
{
    return manager.exportTouchstone(path, meta, error, notMeasured);
}

// Looks for either the format marker or the start of the column header within the first
// kTdrCsvSniffBytes. A file that cannot be opened returns false, which leaves the failure to the
// importer that runs next.
bool isTdrCsvFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(kTdrCsvSniffBytes);
    return head.contains("Lumetra.TDR.CSV") || head.contains("time_s,distance_m,");
}

DataImportResult importDataFile(TraceManager &memoryPlot, const QString &path, const QString &fileType,
                                int expectedSweepType)
{
    DataImportResult result;
    const bool csv = fileType.contains(QLatin1String("csv"), Qt::CaseInsensitive);
    // Has to come before importCsv, so that a TDR document is refused before any memory trace is
    // created.
    if (csv && isTdrCsvFile(path)) {
        result.refusedTdrCsv = true;
        result.error = QObject::tr("TDR CSV import is not supported");
        return result;
    }
    const QVector<int> ids = csv ? memoryPlot.importCsv(path, false, &result.error)
                                 : memoryPlot.importTouchstone(path, false, &result.error);
    if (ids.isEmpty())
        return result;
    const TraceManager::TraceInfo *first = memoryPlot.findTrace(ids.first());
    if (!first)
        return result;
    // The first trace stands for the whole file in this check. On a mismatch no error text is set
    // here, so callers need to look at discardedSweepMismatch as well as at the error.
    if (expectedSweepType >= 0 && int(first->sweepType) != expectedSweepType) {
        memoryPlot.clearMemoryTraces();
        result.discardedSweepMismatch = true;
        return result;
    }
    result.traceIds = ids;
    return result;
}
