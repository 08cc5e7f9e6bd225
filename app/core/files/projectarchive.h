#ifndef LUMETRA_FILES_PROJECTARCHIVE_H
#define LUMETRA_FILES_PROJECTARCHIVE_H

#include "calibration/calibrationdocument.h"
#include "files/atomicfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

class KZip;

inline const char kProjectArchiveSuffix[] = "vnaz";
inline const char kProjectStateEntry[] = "state.json";
inline const char kCalibrationMetaEntry[] = "calibration_meta.json";
inline const char kLimitTablesRoot[] = "limit_tables";

// Nothing larger is opened as an archive, and no single entry larger is read into memory.
constexpr qint64 kMaxProjectArchiveBytes = 512LL * 1024 * 1024;
constexpr qint64 kMaxArchiveEntryBytes = 256LL * 1024 * 1024;
// "state.json", "calibration_meta.json" and the memory trace are read whole while loading; the
// limit counts inflated bytes, whatever the entry's header declares.
constexpr qint64 kMaxProjectEntryBytes = 64LL * 1024 * 1024;

// Relative, "/"-separated, no empty or "." / ".." segments, no drive letters or backslashes.
bool isSafeArchiveEntryName(const QString &name);

// Read side of a project archive. Entries with unsafe names are listed by unsafeEntries() and are
// never handed out or extracted.
class ProjectArchiveReader
{
public:
    explicit ProjectArchiveReader(const QString &path);
    ~ProjectArchiveReader();
    ProjectArchiveReader(const ProjectArchiveReader &) = delete;
    ProjectArchiveReader &operator=(const ProjectArchiveReader &) = delete;

    bool isOpen() const { return m_open; }
    QString errorString() const { return m_error; }
    bool exists(const QString &name) const;
    // Uncompressed size, -1 when absent.
    qint64 entrySize(const QString &name) const;
    // Safe entry names in archive order.
    QStringList filePaths() const { return m_names; }
    QStringList unsafeEntries() const { return m_unsafe; }
    // Empty when absent, unsafe or above maxBytes.
    QByteArray fileData(const QString &name, qint64 maxBytes = kMaxArchiveEntryBytes) const;
    // Writes one entry below folder (atomically); refuses unsafe names and paths leaving folder.
    bool extractEntry(const QString &name, const QString &folder, QString *writtenPath = nullptr,
                      QString *error = nullptr) const;

private:
    std::unique_ptr<KZip> m_zip;
    bool m_open = false;
    QString m_error;
    QStringList m_names;
    QStringList m_unsafe;
};

// Collects entries and writes the whole archive in one atomic replace. state.json, when set,
// always goes last.
class ProjectArchiveWriter
{
public:
    void addFile(const QString &name, const QByteArray &data);
    void setState(const QJsonObject &state)
    {
        m_state = state;
        m_hasState = true;
    }
    QStringList entryNames() const;
    bool commit(const QString &path, QString *error = nullptr, TargetLink link = TargetLink::Follow) const;

private:
    QList<QPair<QString, QByteArray>> m_entries;
    QJsonObject m_state;
    bool m_hasState = false;
};

// The layout part of "ui": graph display names of areas A to D ("" for an empty area).
struct ProjectLayoutState
{
    int layoutType = 4;
    int selectedAreaIndex = 0;
    bool fullScreen = false;
    QStringList areaNames{QString(), QString(), QString(), QString()};

    QJsonObject toJson() const;
    static ProjectLayoutState fromJson(const QJsonObject &layout);
};

// The "state.json" document without "calibrationMeta" (the archive writers add that).
QJsonObject buildProjectStateObject(const QJsonObject &hardware, const ProjectLayoutState &layout,
                                    const QJsonArray &plots, const QDateTime &timestamp = QDateTime());
// Parses "state.json"; false when absent, above kMaxProjectEntryBytes or not an object.
bool readProjectStateObject(const ProjectArchiveReader &reader, QJsonObject *state);
// "calibration_meta.json" as an object, or an empty object (also when above kMaxProjectEntryBytes).
QJsonObject readCalibrationMetaObject(const ProjectArchiveReader &reader);

// Entries a rewrite keeps unchanged. A session store rebuilds the calibration, its meta, the memory
// trace and the limit tables itself; a calibration rewrite only the calibration and its meta.
enum class ArchiveRewrite { SessionStore, CalibrationRewrite };
bool isCarriedArchiveEntry(const QString &name, ArchiveRewrite rewrite);
// Carried entries of reader added to writer, in archive order; false when one cannot be read.
bool carryArchiveEntries(const ProjectArchiveReader &reader, ArchiveRewrite rewrite,
                         ProjectArchiveWriter *writer);

QString calibrationEntryName(const QString &calibrationFile);
QString findCalibrationEntry(const QStringList &entryNames, const QJsonObject &meta);
QString findCalibrationEntry(const ProjectArchiveReader &reader, const QJsonObject &meta);
QString calKitFileFromMeta(const QJsonObject &meta);
CalibrationSweep readArchiveCalibrationSweep(const QString &path);

// "memory_trace.<suffix>" or "memory_trace" for a source file without suffix.
QString memoryTraceEntryName(const QString &sourcePath);
QString findMemoryTraceEntry(const QStringList &entryNames);
QString limitTableEntryName(int plotIndex, int stimulusKind, int traceId);
bool isLimitTableEntry(const QString &name);

#endif
