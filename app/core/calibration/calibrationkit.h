#ifndef LUMETRA_CALIBRATION_CALIBRATIONKIT_H
#define LUMETRA_CALIBRATION_CALIBRATIONKIT_H

#include "device/vnarecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <functional>

// Calibration kits (".calkit"): JSON files describing the physical standards. The kit object
// is the root, or root."calkit" when present (calibration documents carry their kit that way).
// Kit files go to the measurement server unchanged; after loading we check that the
// instrument reports exactly the kit's standards.

inline constexpr char defaultCalKitFileName[] = "default_calkit_PKX-9W.calkit";
inline constexpr char defaultCalKitResource[] = ":/data/resource/default_calkit_PKX-9W.calkit";
inline constexpr char calKitRollbackFileName[] = "calibration_kit_rollback.calkit";

// The two instrument operations of a kit load, so the verification can run against any peer.
struct CalKitDeviceIo
{
    // Loads the kit file (UTF-8 path, forward slashes); false with the peer's error text.
    std::function<bool(const QByteArray &utf8Path, QString *error)> loadKit;
    // Sends a query; true with the trimmed reply, false with the peer's error text.
    std::function<bool(const QByteArray &query, QString *reply, QString *error)> query;
};

bool readCalKitFile(const QString &path, QJsonObject *kit, QString *error = nullptr);
VnaRecords::CalibrationKitInfo readCalKitInfo(const QJsonObject &kit, const QString &path);

bool loadAndVerifyCalKit(const CalKitDeviceIo &io, const QString &path, VnaRecords::CalibrationKitInfo *info,
                         QString *error = nullptr);
// Writes the built-in default kit into the instance's calibration folder (and the legacy folder)
// and returns its path; empty with *error when the kit file could not be written.
QString ensureDefaultCalKitFile(QString *error = nullptr);
// The same with explicit folders; an empty legacyFolder or one equal to folder writes once.
QString ensureDefaultCalKitFileIn(const QString &folder, const QString &legacyFolder,
                                  QString *error = nullptr);

// Puts a previously active kit back through a rollback file in sessionDirectory.
bool restorePreviousCalKitWith(const CalKitDeviceIo &io, const QString &sessionDirectory,
                               const VnaRecords::CalibrationKitInfo &previous, QString *error = nullptr);

#endif
