/*
 * Reads and writes project archives, which are ZIP files, and converts the JSON state kept in
 * them. The reader indexes the entries once when it opens, in file order, and splits their names
 * into safe and unsafe lists; later lookups go through the safe list and inflate under a byte
 * limit. The writer only gathers entries in memory until commit() builds the whole ZIP in a buffer
 * and hands it to saveWholeFile(). The free functions around them hold the naming rules: which
 * entries a rewrite carries over, and how calibration, memory trace and limit table entries are
 * named and found.
 */
#include "files/projectarchive.h"

#include "files/atomicfile.h"
#include "files/limittable.h"

#include <KZip>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>
#include <algorithm>

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Walks the tree depth first and joins names with "/", so "plot_1" under "limit_tables" becomes
// "limit_tables/plot_1". The file position goes first in each pair because the caller sorts by it;
// entries() does not promise archive order. The file pointers belong to the archive and last only
// as long as it does.
void collectFiles(const KArchiveDirectory *dir, const QString &prefix,
                  QList<QPair<qint64, QPair<QString, const KArchiveFile *>>> *out)
{
    const QStringList names = dir->entries();
    for (const QString &name : names) {
        const KArchiveEntry *entry = dir->entry(name);
        const QString full = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        if (entry->isDirectory()) {
            collectFiles(static_cast<const KArchiveDirectory *>(entry), full, out);
        } else if (entry->isFile()) {
            const auto *file = static_cast<const KArchiveFile *>(entry);
            out->append({file->position(), {full, file}});
        }
    }
}

// Inflates at most maxBytes + 1 bytes: a header that understates the size cannot make us
// inflate more than the limit.
QByteArray readBounded(const KArchiveFile *file, qint64 maxBytes)
{
    // createDevice() hands ownership to the caller. The device may come back already open, so
    // open() is called only when it is not.
    std::unique_ptr<QIODevice> device(file->createDevice());
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly)))
        return QByteArray();
    QByteArray data;
    char chunk[64 * 1024];
    while (data.size() <= maxBytes) {
        // The request shrinks near the limit. With maxBytes 100000 the first read asks for 65536
        // bytes and the next for at most 34465, so data can reach 100001 bytes but no more.
        const qint64 n = device->read(chunk, qMin<qint64>(sizeof(chunk), maxBytes + 1 - data.size()));
        if (n <= 0)
            break;
        data.append(chunk, int(n));
    }
    // The one extra byte tells an entry of exactly maxBytes from a larger one. Too much data gives
    // an empty result, not a cut one.
    if (data.size() > maxBytes)
        return QByteArray();
    return data;
}

const KArchiveFile *findFile(const KZip *zip, const QString &name)
{
    // A reader that failed to open holds no zip, so lookups on it end here.
    if (!zip)
        return nullptr;
    const KArchiveFile *file = zip->directory()->file(name);
    return file;
}

} // namespace

bool isSafeArchiveEntryName(const QString &name)
{
    // Backslashes are refused because Windows treats them as separators, which the split on "/"
    // below would not see.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    // Catches drive prefixes such as "C:x". Any name with a colon as its second character is
    // refused, on every platform.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
    const QStringList segments = name.split(QLatin1Char('/'));
    // split() keeps empty parts, so "a//b" and "a/" both fail here. Whole segments are compared,
    // so "a..b" passes while "a/../b" does not.
    for (const QString &segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return true;
}

// Each early return leaves m_open false, the name lists empty and the reason in m_error, so
// callers check isOpen() and not an exception.
ProjectArchiveReader::ProjectArchiveReader(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        m_error = QObject::tr("The file %1 does not exist.").arg(path);
        return;
    }
    // The size is checked before KZip reads the directory of the file.
    if (info.size() > kMaxProjectArchiveBytes) {
        m_error = QObject::tr("The file %1 is larger than %2 bytes.").arg(path).arg(kMaxProjectArchiveBytes);
        return;
    }
    m_zip = std::make_unique<KZip>(path);
    if (!m_zip->open(QIODevice::ReadOnly)) {
        // The text must be copied before the reset, which destroys the object that holds it.
        m_error = m_zip->errorString();
        m_zip.reset();
        return;
    }
    QList<QPair<qint64, QPair<QString, const KArchiveFile *>>> files;
    collectFiles(m_zip->directory(), QString(), &files);
    // Restores archive order, which filePaths() promises and carryArchiveEntries() passes on to
    // the rewritten file.
    std::stable_sort(files.begin(), files.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // exists() looks only in m_names, so a name put in m_unsafe counts as absent for entrySize()
    // and fileData().
    for (const auto &file : files) {
        if (isSafeArchiveEntryName(file.second.first))
            m_names.append(file.second.first);
        else
            m_unsafe.append(file.second.first);
    }
    m_open = true;
}

// Defaulted here and not in the header, because unique_ptr needs the complete KZip type to delete
// it and the header only declares the class.
ProjectArchiveReader::~ProjectArchiveReader() = default;

qint64 ProjectArchiveReader::entrySize(const QString &name) const
{
    // An empty entry gives 0 and an absent or unsafe one -1, so callers can tell the two apart.
    const KArchiveFile *file = exists(name) ? findFile(m_zip.get(), name) : nullptr;
    return file ? file->size() : -1;
}

bool ProjectArchiveReader::exists(const QString &name) const
{
    return m_names.contains(name);
}

QByteArray ProjectArchiveReader::fileData(const QString &name, qint64 maxBytes) const
{
    if (!exists(name))
        return QByteArray();
    const KArchiveFile *file = findFile(m_zip.get(), name);
    // The declared size turns away large entries before any inflating; readBounded() then applies
    // the same limit to the bytes that really come out.
    if (!file || file->size() > maxBytes)
        return QByteArray();
    return readBounded(file, maxBytes);
}

bool ProjectArchiveReader::extractEntry(const QString &name, const QString &folder, QString *writtenPath,
                                        QString *error) const
{
    if (!isSafeArchiveEntryName(name)) {
        setError(error, QObject::tr("The archive entry %1 has an unsafe name.").arg(name));
        return false;
    }
    if (!exists(name)) {
        setError(error, QObject::tr("The archive has no entry %1.").arg(name));
        return false;
    }
    const KArchiveFile *file = findFile(m_zip.get(), name);
    if (!file || file->size() > kMaxArchiveEntryBytes) {
        setError(error, QObject::tr("The archive entry %1 is too large.").arg(name));
        return false;
    }
    // Both paths are made absolute and cleaned before they are compared, so "." and ".." parts in
    // folder cannot upset the prefix test.
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
    // The trailing "/" matters: with root "/tmp/out", the path "/tmp/outside/a" would match the
    // bare root but does not match "/tmp/out/".
    if (!target.startsWith(root + QLatin1Char('/'))) {
        setError(error, QObject::tr("The archive entry %1 has an unsafe name.").arg(name));
        return false;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        setError(error, QObject::tr("Cannot create the folder for %1.").arg(target));
        return false;
    }
    QSaveFile out(target);
    const QByteArray data = readBounded(file, kMaxArchiveEntryBytes);
    // Empty data is right only for an entry whose declared size is 0, which is written as an empty
    // file. In other cases it means that readBounded() gave nothing usable.
    if (data.isEmpty() && file->size() != 0) {
        setError(error, QObject::tr("The archive entry %1 is too large.").arg(name));
        return false;
    }
    // The three steps run in this order and stop at the first failure. Without a successful
    // commit() QSaveFile drops its temporary file and an existing target keeps its content.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        setError(error, out.errorString());
        return false;
    }
    if (writtenPath)
        *writtenPath = target;
    return true;
}

void ProjectArchiveWriter::addFile(const QString &name, const QByteArray &data)
{
    // A repeated name replaces the data but keeps its first place in the order, so the archive
    // never gets two entries with one name from here.
    for (auto &entry : m_entries)
        if (entry.first == name) {
            entry.second = data;
            return;
        }
    m_entries.append({name, data});
}

QStringList ProjectArchiveWriter::entryNames() const
{
    QStringList names;
    // Lists what commit() writes, in the same order. A state.json added through addFile() is left
    // out in both; only the one from setState() counts.
    for (const auto &entry : m_entries)
        if (entry.first != QLatin1String(kProjectStateEntry))
            names.append(entry.first);
    if (m_hasState)
        names.append(QString::fromLatin1(kProjectStateEntry));
    return names;
}

bool ProjectArchiveWriter::commit(const QString &path, QString *error, TargetLink link) const
{
    // All names are checked before anything is built, so one bad name fails the save with the
    // target untouched.
    for (const auto &entry : m_entries)
        if (!isSafeArchiveEntryName(entry.first)) {
            setError(error, QObject::tr("The archive entry %1 has an unsafe name.").arg(entry.first));
            return false;
        }
    // Built in memory and written in one replace, so a failed save never leaves half an archive.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope destroys the KZip before buffer.data() is read below, so nothing still
        // writes to the buffer.
        KZip zip(&buffer);
        if (!zip.open(QIODevice::WriteOnly)) {
            setError(error, zip.errorString());
            return false;
        }
        bool ok = true;
        // After the first failed write, ok stays false and the short circuit skips the remaining
        // entries.
        for (const auto &entry : m_entries)
            if (entry.first != QLatin1String(kProjectStateEntry))
                ok = ok && zip.writeFile(entry.first, entry.second);
        if (m_hasState)
            ok =
                ok && zip.writeFile(QString::fromLatin1(kProjectStateEntry), QJsonDocument(m_state).toJson());
        // close() comes first in the test so that it runs even after a failed write. It also
        // writes the ZIP directory, so its result decides whether the archive is usable.
        if (!zip.close() || !ok) {
            setError(error, QObject::tr("Cannot build the archive %1.").arg(path));
            return false;
        }
    }
    const FileWrite write = saveWholeFile(path, buffer.data(), link);
    if (!write.ok()) {
        setError(error, write.reason);
        return false;
    }
    return true;
}

QJsonObject ProjectLayoutState::toJson() const
{
    QJsonObject layout{{QStringLiteral("layoutType"), layoutType},
                       {QStringLiteral("selectedAreaIndex"), selectedAreaIndex},
                       {QStringLiteral("fullScreen"), fullScreen}};
    static const char *const areas[] = {"A", "B", "C", "D"};
    // All four keys are written every time; a list shorter than four gives empty strings for the
    // rest.
    for (int i = 0; i < 4; ++i)
        layout.insert(QLatin1String(areas[i]), i < areaNames.size() ? areaNames.at(i) : QString());
    return layout;
}

ProjectLayoutState ProjectLayoutState::fromJson(const QJsonObject &layout)
{
    ProjectLayoutState state;
    const QJsonValue type = layout.value(QStringLiteral("layoutType"));
    // toInt(4) also returns 4 for a number that is not whole, such as 2.5, so the layout type
    // falls back to the default for both wrong types and fractions.
    state.layoutType = type.isDouble() ? type.toInt(4) : 4;
    state.selectedAreaIndex = layout.value(QStringLiteral("selectedAreaIndex")).toInt(0);
    state.fullScreen = layout.value(QStringLiteral("fullScreen")).toBool(false);
    static const char *const areas[] = {"A", "B", "C", "D"};
    // Assigning by index relies on areaNames starting with four elements. A missing or non-string
    // area becomes an empty name.
    for (int i = 0; i < 4; ++i)
        state.areaNames[i] = layout.value(QLatin1String(areas[i])).toString();
    return state;
}

QJsonObject buildProjectStateObject(const QJsonObject &hardware, const ProjectLayoutState &layout,
                                    const QJsonArray &plots, const QDateTime &timestamp)
{
    const QDateTime when = timestamp.isValid() ? timestamp : QDateTime::currentDateTime();
    // Describes only where the limit tables are kept; the rows themselves are separate CSV entries
    // below this root.
    const QJsonObject limitTables{{QStringLiteral("version"), 1},
                                  {QStringLiteral("storage"), QStringLiteral("csv")},
                                  {QStringLiteral("root"), QString::fromLatin1(kLimitTablesRoot)}};
    const QJsonObject ui{{QStringLiteral("layout"), layout.toJson()},
                         {QStringLiteral("plots"), plots},
                         {QStringLiteral("limitTables"), limitTables}};
    return QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")},
                       {QStringLiteral("timestamp"), when.toString(Qt::ISODate)},
                       {QStringLiteral("hardware"), hardware},
                       {QStringLiteral("ui"), ui}};
}

// On failure *state keeps its old value. A null state turns the call into a pure check.
bool readProjectStateObject(const ProjectArchiveReader &reader, QJsonObject *state)
{
    if (!reader.isOpen() || !reader.exists(QString::fromLatin1(kProjectStateEntry)))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(
        reader.fileData(QString::fromLatin1(kProjectStateEntry), kMaxProjectEntryBytes));
    if (!doc.isObject())
        return false;
    if (state)
        *state = doc.object();
    return true;
}

QJsonObject readCalibrationMetaObject(const ProjectArchiveReader &reader)
{
    // No exists() test is needed: an absent entry gives empty bytes, which do not parse to an
    // object, and so ends as the empty result.
    const QJsonDocument doc = QJsonDocument::fromJson(
        reader.fileData(QString::fromLatin1(kCalibrationMetaEntry), kMaxProjectEntryBytes));
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool isCarriedArchiveEntry(const QString &name, ArchiveRewrite rewrite)
{
    if (name == QLatin1String(kProjectStateEntry) || name == QLatin1String(kCalibrationMetaEntry) ||
        name.endsWith(QLatin1String(".cal"), Qt::CaseInsensitive))
        return false;
    // For a session store "memory_trace.s2p" and "limit_tables/plot_1/x.csv" are left behind,
    // while a calibration rewrite carries both. These prefixes are case-sensitive, unlike the
    // ".cal" suffix above.
    if (rewrite == ArchiveRewrite::SessionStore &&
        (name.startsWith(QLatin1String("memory_trace")) || name.startsWith(QLatin1String("limit_tables/"))))
        return false;
    return true;
}

// When this returns false the writer already holds the entries added before the failure, so it
// must not be committed as a full copy.
bool carryArchiveEntries(const ProjectArchiveReader &reader, ArchiveRewrite rewrite,
                         ProjectArchiveWriter *writer)
{
    if (!writer)
        return false;
    for (const QString &name : reader.filePaths()) {
        if (!isCarriedArchiveEntry(name, rewrite))
            continue;
        const QByteArray data = reader.fileData(name);
        // An entry that cannot be read whole is not silently dropped from the rewrite.
        if (data.isEmpty() && reader.entrySize(name) != 0)
            return false;
        writer->addFile(name, data);
    }
    return true;
}

QString calibrationEntryName(const QString &calibrationFile)
{
    // Drops the folder and the last suffix only: "cals/port.v2.cal" gives "port.v2" and so
    // "port.v2.cal". Blank input gives "cal_unknown.cal".
    QString base = QFileInfo(calibrationFile.trimmed()).completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("cal_unknown");
    return base + QStringLiteral(".cal");
}

// Tries the file named in the meta first, then "calibration.cal", then the first ".cal" entry in
// list order. The first two need an exact match at the top level; the last accepts any case and
// any folder.
QString findCalibrationEntry(const QStringList &entryNames, const QJsonObject &meta)
{
    const QString name = QFileInfo(meta.value(QStringLiteral("calibrationFileName")).toString()).fileName();
    if (!name.isEmpty() && entryNames.contains(name))
        return name;
    if (entryNames.contains(QStringLiteral("calibration.cal")))
        return QStringLiteral("calibration.cal");
    for (const QString &entry : entryNames)
        if (entry.endsWith(QLatin1String(".cal"), Qt::CaseInsensitive))
            return entry;
    return QString();
}

QString findCalibrationEntry(const ProjectArchiveReader &reader, const QJsonObject &meta)
{
    return findCalibrationEntry(reader.filePaths(), meta);
}

QString calKitFileFromMeta(const QJsonObject &meta)
{
    // The manual key wins by being present, even when its value is blank; the other key is read
    // only without it.
    const QString key = meta.contains(QStringLiteral("manualCalKitFileName"))
                            ? QStringLiteral("manualCalKitFileName")
                            : QStringLiteral("calkitFileName");
    const QString text = meta.value(key).toString().trimmed();
    // Only a name ending in ".calkit", in any case, counts as a file. Other text gives an empty
    // string.
    return QFileInfo(text).suffix().compare(QLatin1String("calkit"), Qt::CaseInsensitive) == 0 ? text
                                                                                               : QString();
}

CalibrationSweep readArchiveCalibrationSweep(const QString &path)
{
    const ProjectArchiveReader reader(path);
    // Requires state.json, so a ZIP without it gives an empty sweep even if it holds a ".cal"
    // entry.
    if (!reader.isOpen() || !reader.exists(QString::fromLatin1(kProjectStateEntry)))
        return CalibrationSweep();
    const QString entry = findCalibrationEntry(reader, readCalibrationMetaObject(reader));
    if (entry.isEmpty())
        return CalibrationSweep();
    return parseCalibrationSweep(reader.fileData(entry));
}

QString memoryTraceEntryName(const QString &sourcePath)
{
    const QString suffix = QFileInfo(sourcePath).suffix();
    return suffix.isEmpty() ? QStringLiteral("memory_trace") : QStringLiteral("memory_trace.") + suffix;
}

QString findMemoryTraceEntry(const QStringList &entryNames)
{
    // Matches by ending, so an entry inside a folder is found too. The first match in list order
    // wins.
    for (const QString &entry : entryNames)
        if (entry.endsWith(QLatin1String("memory_trace.s2p"), Qt::CaseInsensitive) ||
            entry.endsWith(QLatin1String("memory_trace.csv"), Qt::CaseInsensitive))
            return entry;
    return QString();
}

QString limitTableEntryName(int plotIndex, int stimulusKind, int traceId)
{
    // Plot 2 and trace 5 give "limit_tables/plot_2/<kind>/trace_5.csv", with the kind's name as
    // the middle folder.
    return QStringLiteral("limit_tables/plot_%1/%2/trace_%3.csv")
        .arg(plotIndex)
        .arg(limitStimulusKindName(stimulusKind))
        .arg(traceId);
}

bool isLimitTableEntry(const QString &name)
{
    // Tests only the root folder and the suffix, so a CSV at any depth below "limit_tables/"
    // counts.
    return name.startsWith(QLatin1String("limit_tables/"), Qt::CaseInsensitive) &&
           name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}
