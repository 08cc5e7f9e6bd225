/*
 * Reads calibration kits from JSON, loads them into an instrument through the callbacks of
 * CalKitDeviceIo and confirms that it reports the same standards. Loading runs in a fixed order:
 * the file is checked, then sent, then the instrument's list is read back and compared, so a
 * malformed file is refused before the instrument is touched. Restoring an earlier kit writes it
 * to a temporary file and takes the same path. Providing the built-in kit is separate: it copies a
 * resource to disk and talks to no instrument.
 */
#include "calibration/calibrationkit.h"

#include "calibration/calibrationjson.h"
#include "runtime/instancecontext.h"
#include "runtime/lumetraresources.h"
#include "runtime/startupstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QStringList>
#include <QtDebug>
#include <algorithm>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Calibration", source);
}

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// Blank input stays an empty string, which callers test for, because cleaning must not turn "no
// folder" into a usable path. The cleaned form also drops a trailing slash, so two spellings of
// one folder can be compared as text.
QString normalizedFolder(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return QString();
    return QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

} // namespace

// *kit is written only on success, so a caller's object survives a failed read. A file that cannot
// be opened gets its own message; a read error, an oversized file, bad JSON and missing standards
// all count as an invalid kit.
bool readCalKitFile(const QString &path, QJsonObject *kit, QString *error)
{
    QByteArray bytes;
    const CalibrationJson::ReadStatus status = CalibrationJson::readFile(path, &bytes);
    if (status == CalibrationJson::ReadStatus::OpenFailed) {
        setError(error, text("Unable to read calibration kit: %1").arg(path));
        return false;
    }
    QJsonObject root;
    if (status != CalibrationJson::ReadStatus::Ok || !CalibrationJson::parseObject(bytes, &root)) {
        setError(error, text("Invalid calibration kit: %1").arg(path));
        return false;
    }
    // A "calkit" member that is not an object converts to an empty object here, and the standards
    // check below then refuses it.
    const QJsonObject object =
        root.contains(QStringLiteral("calkit")) ? root.value(QStringLiteral("calkit")).toObject() : root;
    const QJsonValue standards = object.value(QStringLiteral("standards"));
    if (!standards.isArray() || standards.toArray().isEmpty()) {
        setError(error, text("Invalid calibration kit: %1").arg(path));
        return false;
    }
    if (kit)
        *kit = object;
    return true;
}

// A kit without standards gives a default-constructed info, so an empty info.kit means there is no
// kit to restore later.
VnaRecords::CalibrationKitInfo readCalKitInfo(const QJsonObject &kit, const QString &path)
{
    VnaRecords::CalibrationKitInfo info;
    if (kit.value(QStringLiteral("standards")).toArray().isEmpty())
        return info;
    info.serialNumber = kit.value(QStringLiteral("Serialnumber")).toString();
    info.description = kit.value(QStringLiteral("Description")).toString();
    const QFileInfo file(path);
    // The name comes from the first source that has one: the file name for a .calkit file, else
    // the manufacturer, then the description, then a fixed text. For example "kits/A.CALKIT" is
    // shown as "A.CALKIT", while a kit inside "A.cal" is shown by its manufacturer.
    if (file.suffix().compare(QLatin1String("calkit"), Qt::CaseInsensitive) == 0)
        info.name = file.fileName();
    else
        info.name = kit.value(QStringLiteral("Manufacturer")).toString().trimmed();
    if (info.name.isEmpty())
        info.name = info.description;
    if (info.name.isEmpty())
        info.name = text("Calibration Kit");
    info.kit = kit;
    return info;
}

// Builds one key per standard from the file, loads the kit, builds the same keys from the
// instrument's replies and compares the two lists. *info is filled only after a full match.
bool loadAndVerifyCalKit(const CalKitDeviceIo &io, const QString &path, VnaRecords::CalibrationKitInfo *info,
                         QString *error)
{
    QJsonObject kit;
    if (!readCalKitFile(path, &kit, error))
        return false;

    // Types compare without regard to case, names exactly; order does not matter.
    QStringList expected;
    const QJsonArray standards = kit.value(QStringLiteral("standards")).toArray();
    for (const QJsonValue &value : standards) {
        const QJsonObject standard = value.toObject();
        const QString type = standard.value(QStringLiteral("type")).toString().trimmed();
        const QString name = standard.value(QStringLiteral("params"))
                                 .toObject()
                                 .value(QStringLiteral("name"))
                                 .toString()
                                 .trimmed();
        if (type.isEmpty() || name.isEmpty()) {
            setError(error, text("Invalid calibration kit: %1").arg(path));
            return false;
        }
        // The newline keeps type and name apart inside one key: type "Open" with name "A1" becomes
        // "open" and "A1" on two lines. Folding the type but not the name gives the two comparison
        // rules in one string compare.
        expected.append(type.toCaseFolded() + QLatin1Char('\n') + name);
    }

    // Calling an empty std::function throws, so both callbacks are tested before either is used.
    if (!io.loadKit || !io.query) {
        setError(error, text("Invalid calibration kit: %1").arg(path));
        return false;
    }
    // From here on the instrument may hold the new kit even if this function returns false.
    // Nothing below undoes the load; restorePreviousCalKitWith is the way back to an earlier kit.
    if (!io.loadKit(QDir::cleanPath(QDir::fromNativeSeparators(path)).toUtf8(), error))
        return false;

    QString reply;
    if (!io.query(QByteArrayLiteral(":VNA:CALibration:KIT:STAndard:NUMber?"), &reply, error))
        return false;
    bool countOk = false;
    // A reply that is not a number is treated as a mismatch, not as a failed query. The count is
    // compared first, so the per-standard queries are skipped when the lists cannot be equal.
    const int count = reply.trimmed().toInt(&countOk, 10);
    bool match = countOk && count == expected.size();
    if (match) {
        QStringList actual;
        // The instrument numbers its standards from 1. The number follows the question mark in the
        // type query but sits inside the command path in the name query.
        for (int n = 1; n <= count; ++n) {
            const QByteArray index = QByteArray::number(n);
            QString type;
            QString name;
            if (!io.query(QByteArrayLiteral(":VNA:CALibration:KIT:STAndard:TYPE? ") + index, &type, error))
                return false;
            if (!io.query(QByteArrayLiteral(":VNA:CALibration:KIT:STAndard:") + index +
                              QByteArrayLiteral(":NAME?"),
                          &name, error))
                return false;
            actual.append(type.trimmed().toCaseFolded() + QLatin1Char('\n') + name.trimmed());
        }
        // Sorting both lists makes the comparison independent of order while still counting
        // duplicates: two equal Opens in the file need two in the instrument.
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        match = expected == actual;
    }
    if (!match) {
        setError(error, text("The VNA calibration standards do not match the selected kit: %1").arg(path));
        return false;
    }
    if (info)
        *info = readCalKitInfo(kit, path);
    return true;
}

QString ensureDefaultCalKitFileIn(const QString &folder, const QString &legacyFolder, QString *error)
{
    const QString kitFolder = normalizedFolder(folder);
    if (kitFolder.isEmpty()) {
        setError(error, text("No calibration folder is available."));
        return QString();
    }
    if (!QDir().mkpath(kitFolder)) {
        setError(error, text("Unable to create calibration folder: %1").arg(kitFolder));
        return QString();
    }
    const QString kitPath = kitFolder + QLatin1Char('/') + QLatin1String(defaultCalKitFileName);

    // The resources live in a static library; make sure they are registered.
    initLumetraResources();
    QFile resource(QString::fromLatin1(defaultCalKitResource));
    const QByteArray data = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    // A resource that fails to open and one that is empty both end here, so an existing kit file
    // is not overwritten with nothing.
    if (data.isEmpty()) {
        setError(error, text("The built-in calibration kit is not available."));
        return QString();
    }

    // Rewritten on every call so the default kit is always the one we ship.
    QString detail;
    if (CalibrationJson::writeBytes(kitPath, data, &detail) != CalibrationJson::WriteStatus::Ok) {
        setError(error, text("Unable to write calibration kit: %1 (%2)").arg(kitPath, detail));
        return QString();
    }

    const QString legacy = normalizedFolder(legacyFolder);
    if (!legacy.isEmpty() && legacy != kitFolder) {
        // Older tools look for the kit in the legacy folder; a failure there costs nothing here.
        const QString legacyPath = legacy + QLatin1Char('/') + QLatin1String(defaultCalKitFileName);
        if (!QDir().mkpath(legacy) ||
            CalibrationJson::writeBytes(legacyPath, data, &detail) != CalibrationJson::WriteStatus::Ok)
            qWarning().noquote() << "[Calibration] Unable to write legacy calibration kit:" << legacyPath;
    }
    return kitPath;
}

// Chooses the folders and leaves the writing to ensureDefaultCalKitFileIn. With an instance
// context both folders are the same, so one file is written; without one, the copy beside the
// application is written as well.
QString ensureDefaultCalKitFile(QString *error)
{
    QString folder;
    QString legacy;
    if (InstanceContext::isInitialized()) {
        const QString base = InstanceContext::hasDeviceSelection()
                                 ? QFileInfo(InstanceContext::settingsFilePath()).absolutePath()
                                 : InstanceContext::instanceRuntimeDirectory();
        // An empty base leaves both folders empty, which the callee reports as no folder
        // available, instead of producing "/calibration" at the file system root.
        if (!base.isEmpty())
            folder = base + QStringLiteral("/calibration");
        legacy = folder;
    } else {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        legacy = QCoreApplication::applicationDirPath() + QStringLiteral("/../Cal");
    }
    return ensureDefaultCalKitFileIn(folder, legacy, error);
}

bool restorePreviousCalKitWith(const CalKitDeviceIo &io, const QString &sessionDirectory,
                               const VnaRecords::CalibrationKitInfo &previous, QString *error)
{
    const QString failure = text("Unable to restore the previous calibration kit.");
    if (sessionDirectory.isEmpty() || previous.kit.isEmpty()) {
        setError(error, failure);
        return false;
    }
    // loadKit takes a path and not JSON, so the remembered kit has to go through a file.
    const QString rollbackPath =
        QDir::cleanPath(sessionDirectory + QLatin1Char('/') + QLatin1String(calKitRollbackFileName));
    if (CalibrationJson::writeObject(rollbackPath, previous.kit) != CalibrationJson::WriteStatus::Ok) {
        setError(error, failure);
        return false;
    }
    const bool ok = loadAndVerifyCalKit(io, rollbackPath, nullptr, error);
    // The file must exist until loading and checking have finished, and it is removed whatever
    // their result.
    QFile::remove(rollbackPath);
    return ok;
}
