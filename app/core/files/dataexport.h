#ifndef LUMETRA_FILES_DATAEXPORT_H
#define LUMETRA_FILES_DATAEXPORT_H

#include "device/vnarecords.h"
#include "traces/touchstone.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

class TraceManager;
struct TdrResult;

// The Touchstone header record; the leading calibration flag is hasCalibration.
using TouchstoneExportMetadata = TouchstoneHeaderInfo;

// How much of a file is looked at to recognise a TDR CSV document.
constexpr qint64 kTdrCsvSniffBytes = 4096;

// "Frequency", "Power" or "Time" for a VNA_Sweep_Setting_Mode value (ModeSettings); -1 = no source.
QString exportSweepTypeText(int sweepSettingMode);
bool isTouchstoneS2PAvailableForMode(int sweepSettingMode);
// The trace sweep type a sweep setting mode produces.
int expectedTraceSweepType(int sweepSettingMode);
QString calibrationTypeExportName(int calibrationType);

// Active trace when it shows data, else the lowest id showing data, else the active id.
int exportNameTraceId(const TraceManager *manager);
// The date-and-range part of default export names; pass a Mode::None config for the memory plot.
QString exportFileTag(const TraceManager *manager, int traceId, const VnaRecords::AppliedConfig &config,
                      const QDateTime &time);

QString defaultTraceCsvFileName(int traceId, const QString &tag, const QString &sParamName);
QString defaultTdrCsvFileName(int traceId, const TdrResult &result);
QString defaultSParamsCsvFileName(const QString &tag);
QString defaultTouchstoneFileName(const QString &tag);

// The instrument's identity as an export names it; texts trimmed.
struct ExportDeviceIdentity
{
    QString manufacturer;
    QString model;
    QString serialNumber;
    QString firmwareVersion;
};

// Without a device the identity fields stay empty.
TouchstoneExportMetadata buildTouchstoneExportMetadata(const ExportDeviceIdentity *device,
                                                       const VnaRecords::AppliedConfig &config,
                                                       const VnaRecords::CalibrationState &calibration,
                                                       const VnaRecords::CalibrationReconnectState &reconnect,
                                                       const QDateTime &time = QDateTime());

// The active trace of manager to path: its TDR CSV document when the trace is in TDR mode, else
// the trace CSV. False with a message when there is no active trace or the file cannot be written.
bool exportActiveTraceCsvFile(const TraceManager &manager, const QString &path, const QString &sweepTypeText,
                              QString *error = nullptr);
// Writes a prepared TDR CSV document in one atomic replace.
bool writeTdrCsvFile(const QString &path, const QByteArray &document, QString *error = nullptr);
bool exportAllSParamsCsvFile(const TraceManager &plotA, const QString &path, const QString &sweepTypeText,
                             QString *error = nullptr);
bool exportTouchstoneFile(const TraceManager &manager, const QString &path,
                          const TouchstoneExportMetadata &meta, QString *error = nullptr,
                          QStringList *notMeasured = nullptr);

bool isTdrCsvFile(const QString &path);

struct DataImportResult
{
    QVector<int> traceIds; // memory traces kept; empty after a refusal or a discard
    bool refusedTdrCsv = false;
    bool discardedSweepMismatch = false;
    QString error;
};

// Reads a "csv" or "s2p" file into memory traces of the memory plot. With expectedSweepType >= 0
// (device connected) traces of another sweep type are removed again.
DataImportResult importDataFile(TraceManager &memoryPlot, const QString &path, const QString &fileType,
                                int expectedSweepType = -1);

#endif
