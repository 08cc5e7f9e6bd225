// Trace CSV and Touchstone files of a plot's traces.
#include "traces/tdrcsv.h"
#include "traces/touchstone.h"
#include "traces/tracefiletext.h"
#include "traces/tracelabels.h"
#include "traces/tracemanager.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace {

using SParam = VnaRecords::SParam;
// The arrays of four in this code are indexed by position in this list, not by the enum's value:
// index 1 is S21 and index 2 is S12. The order also has to match the one TouchstoneTwoPort
// prescribes, so a change here would swap transmission data between parameters.
constexpr std::array<SParam, 4> kFileOrder{SParam::S11, SParam::S21, SParam::S12, SParam::S22};
constexpr qint64 kTdrProbeBytes = 4096;

// Callers may pass a null pointer when they do not want the text. On success nothing is written,
// so an older message in *error stays there.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The number of points that have a stimulus, a real and an imaginary value. Vectors of 201, 201
// and 200 entries give 200, and loops bounded by this count can index all three without a further
// check.
int rowsOf(const TraceSamples &s)
{
    return std::min({s.x.size(), s.re.size(), s.im.size()});
}

// A file that must not be half-written: written to a temporary name, renamed on success, so a
// failed export leaves any earlier file untouched.
bool writeWhole(const QString &path, const QByteArray &bytes, bool textMode, QString *error)
{
    // Unbuffered: a short write (a full disk) then shows in write()'s count; buffered, it is lost
    // in a flush whose failure commit() does not report, and a truncated file replaces the old.
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (textMode)
        mode |= QIODevice::Text;
    if (!file.open(mode)) {
        setError(error, TraceManager::tr("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    // The order matters: commit() replaces the target file, so it runs only once write() has taken
    // every byte. The error text is fetched before cancelWriting() discards the temporary file.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        setError(error, TraceManager::tr("Cannot write %1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

// writeWhole for a text that comes in pieces: each piece goes out as it comes and, where the
// system allows, on to the disk at once, so the sync of the commit finds little left to do.
bool writeInPieces(const QString &path, bool textMode, QString *error,
                   const std::function<bool(const TouchstoneWriteFunction &)> &produce)
{
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (textMode)
        mode |= QIODevice::Text;
    if (!file.open(mode)) {
        setError(error, TraceManager::tr("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Start of the next piece within the file, needed for the write-back hint; it moves on only
    // after a piece has been written in full.
    qint64 offset = 0;
    // Handed to the producer as its output. A short count is treated like a failure, and the false
    // returned tells the producer to stop. It refers to locals of this function, so the producer
    // must not keep it after returning.
    const auto write = [&file, &offset](const char *bytes, qint64 size) {
        if (file.write(bytes, size) != size)
            return false;
#ifdef Q_OS_LINUX
        // Only a hint to start the write-back; the commit's sync still decides.
        ::sync_file_range(file.handle(), offset, size, SYNC_FILE_RANGE_WRITE);
#endif
        offset += size;
        return true;
    };
    // A producer that gives up short-circuits the commit, so pieces already written stay in the
    // temporary file and the earlier target survives.
    if (!produce(write) || !file.commit()) {
        setError(error, TraceManager::tr("Cannot write %1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

// Tells whether two traces can share one stimulus column. The stimulus vectors must have the same
// full length, and the other trace needs at least `rows` complete points; only the first `rows`
// points are then compared.
bool gridsAgree(const TraceSamples &reference, const TraceSamples &other, int rows)
{
    if (other.x.size() != reference.x.size() || rowsOf(other) < rows)
        return false;
    for (int i = 0; i < rows; ++i) {
        const double a = reference.x.at(i);
        const double b = other.x.at(i);
        // Besides being quick, this accepts equal infinities, whose difference would be NaN and
        // fail the test below.
        if (a == b)
            continue;
        // The tolerance is relative, with a floor of 1e-9 for values below 1. At 1e9 it is 1, so
        // 1000000000.5 still matches while 1000000002 does not. The test is written as a negated
        // "<=" so that a NaN on either side counts as a mismatch.
        if (!(std::abs(a - b) <= std::max(std::abs(a), 1.0) * 1e-9))
            return false;
    }
    return true;
}

// Line feed is absent because the caller has already cut the text into lines. A semicolon is not a
// separator and stays part of its field.
bool isFieldSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A run of separators counts as one, so "1,2" and "1 , 2" both give two fields and no field is
// ever empty. A line made up of separators alone gives an empty list, which callers must check
// before taking the first field.
QVector<QByteArray> splitCsvFields(const char *b, const char *e)
{
    QVector<QByteArray> fields;
    const char *p = b;
    while (p < e) {
        while (p < e && isFieldSeparator(*p))
            ++p;
        const char *start = p;
        while (p < e && !isFieldSeparator(*p))
            ++p;
        if (p > start)
            fields.append(QByteArray(start, int(p - start)));
    }
    return fields;
}

// Anything but a clean read counts as failure here, including a number out of range;
// badNumberField is what tells those cases apart and reports them.
bool fieldNumber(const QByteArray &field, double *value)
{
    return TraceFileText::parseNumber(field.constData(), field.constData() + field.size(), value);
}

// A field that is a number the reader cannot hold, or a number with a sign on its sign: the
// file is refused rather than read as a nearby value.
bool badNumberField(const QVector<QByteArray> &fields, int line, const QString &path, QString *error)
{
    // Every field of the row is checked, even in columns the import does not use. Plain text such
    // as "abc" passes, since it is merely not a number; readRow then decides whether the row is
    // skipped or gets a NaN.
    for (const QByteArray &field : fields) {
        const TraceFileText::NumberRead read =
            TraceFileText::readNumber(field.constData(), field.constData() + field.size(), nullptr);
        if (read == TraceFileText::NumberRead::OutOfRange) {
            // Only the first 40 bytes of the field are quoted, which bounds the length of the
            // message.
            setError(error,
                     TraceManager::tr("%1, line %2: the number \"%3\" is outside the double-precision range.")
                         .arg(path)
                         .arg(line)
                         .arg(QString::fromLatin1(field.left(40))));
            return true;
        }
        if (read == TraceFileText::NumberRead::MalformedSign) {
            setError(error, TraceManager::tr("%1, line %2: the number \"%3\" has a malformed sign.")
                                .arg(path)
                                .arg(line)
                                .arg(QString::fromLatin1(field.left(40))));
            return true;
        }
    }
    return false;
}

// "S21_Real" -> (S21, real); the last "_" (else the last ".") splits name and part.
bool parseColumnName(const QByteArray &field, SParam *sParam, bool *real)
{
    const QString text = QString::fromUtf8(field);
    int split = text.lastIndexOf(QLatin1Char('_'));
    if (split < 0)
        split = text.lastIndexOf(QLatin1Char('.'));
    // Covers both a name without any separator (-1) and one that starts with it (0), where nothing
    // would be left for the parameter.
    if (split <= 0)
        return false;
    bool ok = false;
    const SParam parsed = sParamFromString(text.left(split).trimmed(), &ok);
    if (!ok)
        return false;
    const QString part = text.mid(split + 1).trimmed();
    if (part.compare(QLatin1String("Real"), Qt::CaseInsensitive) == 0)
        *real = true;
    else if (part.compare(QLatin1String("Imag"), Qt::CaseInsensitive) == 0)
        *real = false;
    else
        return false;
    *sParam = parsed;
    // *sParam is set only when both halves were recognised; callers must ignore the outputs after
    // a false.
    return true;
}

// The inverse of kFileOrder: S12 gives 2. A value outside the list would fall through to 0, the
// place of S11.
int fileIndex(SParam sParam)
{
    for (int i = 0; i < 4; ++i) {
        if (kFileOrder[i] == sParam)
            return i;
    }
    return 0;
}

} // namespace

namespace {

// A large import file read on several threads at once, each into its own part of the buffer:
// one thread alone spends longer copying a big file out of the page cache than the reader
// needs for its numbers. Positioned reads on the one open descriptor, so every part comes from
// the same file. False (nothing decided) where a part fails or the file has grown meanwhile:
// the caller then reads it as usual.
bool readInParts(QFile &file, qint64 size, QByteArray *content)
{
#ifdef Q_OS_UNIX
    // The part count is the size divided by this, capped at four and at the number of hardware
    // threads. A 7 MiB file gives three parts on a machine with four threads; below 4 MiB the
    // result is under two and the function declines.
    constexpr qint64 kPartBytes = 2 << 20;
    // Four parts copy the fastest; more only contend for the same pages.
    const int parts = int(
        std::min<qint64>({4, size / kPartBytes, qint64(std::max(1u, std::thread::hardware_concurrency()))}));
    const int fd = file.handle();
    if (parts < 2 || fd < 0)
        return false;
    // The bytes are undefined until all parts have been read, which is why the buffer is kept
    // local and moved to the caller only at the very end.
    QByteArray bytes(int(size), Qt::Uninitialized);
    // Taken once, before the threads start, so that no worker calls into the QByteArray itself.
    // The workers write to separate ranges and need no lock.
    char *const data = bytes.data();
    std::atomic<bool> failed{false};
    // The end of one part is computed by the same formula as the start of the next, so there is
    // neither gap nor overlap: 10 bytes in four parts give 0-2, 2-5, 5-7 and 7-10.
    const auto readPart = [&](int i) {
        qint64 at = size * i / parts;
        const qint64 stop = size * (i + 1) / parts;
        // The flag only lets the other parts stop early, so relaxed order is enough; the result is
        // judged after the joins.
        while (at < stop && !failed.load(std::memory_order_relaxed)) {
            // pread leaves the descriptor's position alone, so after a failure here the caller's
            // readAll() still starts at the beginning of the file.
            const ssize_t got = ::pread(fd, data + at, size_t(stop - at), off_t(at));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means the end of the file came before the end of this part, so the file has
            // shrunk since its size was taken; that fails the attempt just like a read error.
            if (got <= 0) {
                failed = true;
                return;
            }
            // A read may return fewer bytes than asked for; the loop goes on from there.
            at += got;
        }
    };
    std::vector<std::thread> workers;
    // With the room reserved, adding a worker cannot reallocate the vector while earlier threads
    // are already running.
    workers.reserve(size_t(parts - 1));
    // Parts below this number are taken care of, counting part 0, which belongs to the calling
    // thread. If the second thread of three cannot be created, it stays at 2 and this thread reads
    // parts 0, 2 and 3.
    int started = 1;
    try {
        for (; started < parts; ++started)
            workers.emplace_back(readPart, started);
    } catch (const std::system_error &) {
        // No more threads to be had: this one reads the parts not handed out.
    }
    readPart(0);
    for (int i = started; i < parts; ++i)
        readPart(i);
    // Needed on the failure path too: the workers use locals of this function, and destroying a
    // thread that was not joined ends the program.
    for (std::thread &worker : workers)
        worker.join();
    char probe;
    // One byte is requested just past the expected end. Only a return of 0 proves that the file
    // still ends there; 1 means it has grown and -1 is an error, and both send the caller to the
    // ordinary read.
    if (failed || ::pread(fd, &probe, 1, off_t(size)) != 0)
        return false;
    *content = std::move(bytes);
    return true;
#else
    Q_UNUSED(file);
    Q_UNUSED(size);
    Q_UNUSED(content);
    return false;
#endif
}

} // namespace

// Loads the whole file for both importers, subject to the size limit. On false *error explains
// why, and the importers stop before they touch any memory trace.
bool TraceManager::readImportFile(const QString &path, QByteArray &content, QString *error) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, tr("Cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    const qint64 size = file.size();
    // Checked before reading, so an oversized file costs no memory.
    if (size > m_maxImportFileBytes) {
        setError(error,
                 tr("%1 is larger than %2 bytes and was not read.").arg(path).arg(m_maxImportFileBytes));
        return false;
    }
    if (!readInParts(file, size, &content))
        content = file.readAll();
    // Checked again on the bytes actually read, because the file can grow between size() and
    // readAll().
    if (content.size() > m_maxImportFileBytes) {
        setError(error,
                 tr("%1 is larger than %2 bytes and was not read.").arg(path).arg(m_maxImportFileBytes));
        content.clear();
        return false;
    }
    return true;
}

// Returns the id of the trace that receives an imported parameter. With keepExisting the first
// memory trace of the same parameter is reused, so a repeated import replaces its samples instead
// of adding another trace; otherwise, or if there is none, a new one is added.
int TraceManager::targetMemoryTrace(SParam sParam, bool keepExisting, SweepType sweepType)
{
    if (keepExisting) {
        for (const int id : memoryTraceIds()) {
            if (findTrace(id)->sParam == sParam)
                return id;
        }
    }
    // A new trace starts in dB magnitude with 10 per division over 10 divisions and the reference
    // value 0 at position 0.
    TraceDescription description;
    description.sParam = sParam;
    description.format = FormatMagnitudeDb;
    description.refLevel = 0.0;
    description.scale = 10.0;
    description.enabled = true;
    description.divisions = 10;
    description.refPosDiv = 0.0;
    description.isMemory = true;
    description.name = QStringLiteral("%1 [Mem]").arg(sParamName(sParam));
    description.sweepType = sweepType;
    description.sourceTraceId = -1;
    return addTrace(description);
}

// Stores one parameter and returns its trace id, or -1 when no trace could be had, in which case
// nothing has changed.
int TraceManager::storeImportedMemoryTrace(SParam sParam, const QVector<double> &x, const QVector<double> &re,
                                           const QVector<double> &im, const QString &path, bool keepExisting,
                                           SweepType sweepType)
{
    const int target = targetMemoryTrace(sParam, keepExisting, sweepType);
    if (target < 0)
        return -1;
    // An empty path keeps the source name that was set before.
    if (!path.isEmpty())
        m_memorySourceName = path;
    TraceSamples samples;
    samples.x = x;
    samples.re = re;
    samples.im = im;
    // Samples and revision are both in place before the signal goes out, so a slot that reads the
    // trace at once sees the new data. An insert under a reused id replaces the old samples.
    m_memory.insert(target, samples);
    m_memoryRevision.insert(target, nextRevision());
    emit traceDataChanged(target);
    return target;
}

// Writes the four live parameters side by side on one stimulus column. All checks come before any
// output, so a refusal leaves the target file alone.
bool TraceManager::exportSParametersCsv(const QString &path, const QString &stimulusLabel,
                                        QString *error) const
{
    if (path.isEmpty()) {
        setError(error, tr("No file name given."));
        return false;
    }
    std::array<const TraceSamples *, 4> present{};
    int reference = -1;
    for (int k = 0; k < 4; ++k) {
        const auto it = m_live.constFind(int(kFileOrder[k]));
        // An entry without stimulus points is treated like a missing one and leaves its slot null.
        if (it == m_live.cend() || it->x.isEmpty())
            continue;
        present[k] = &it.value();
        // The trace with the most points becomes the reference; with equal lengths the earlier one
        // in file order stays. The test for a negative reference must come first, as it guards the
        // array index.
        if (reference < 0 || it->x.size() > present[reference]->x.size())
            reference = k;
    }
    if (reference < 0) {
        setError(error, tr("There is no S-parameter data to export."));
        return false;
    }
    const TraceSamples &ref = *present[reference];
    // Can still be 0 although the stimulus is not empty, when the real or imaginary values are
    // missing.
    const int rows = rowsOf(ref);
    if (rows < 1) {
        setError(error, tr("There is no S-parameter data to export."));
        return false;
    }
    for (int k = 0; k < 4; ++k) {
        if (present[k] && k != reference && !gridsAgree(ref, *present[k], rows)) {
            setError(error, tr("%1 was not measured on the stimulus points of %2; nothing was exported.")
                                .arg(sParamName(kFileOrder[k]), sParamName(kFileOrder[reference])));
            return false;
        }
    }

    QByteArray out;
    // Nine columns per row at 22 bytes each: a long value such as -1.234567890123e-300 takes 20
    // characters and the separator two. This only avoids regrowth; the text may be longer.
    out.reserve(256 + rows * 9 * 22);
    out += stimulusLabel.toUtf8();
    for (const SParam sp : kFileOrder) {
        const QByteArray name = sParamName(sp).toLatin1();
        // These names follow the pattern parseColumnName takes apart, so the two have to change
        // together.
        out += ", " + name + "_Real, " + name + "_Imag";
    }
    out += '\n';
    for (int i = 0; i < rows; ++i) {
        TraceFileText::appendScientific12(out, ref.x.at(i));
        for (int k = 0; k < 4; ++k) {
            const TraceSamples *s = present[k];
            // An absent parameter is written as "nan" in both columns, which keeps nine fields in
            // every row and the later columns in their places.
            const bool have = s && i < s->re.size() && i < s->im.size();
            out += ", ";
            if (have)
                TraceFileText::appendScientific12(out, s->re.at(i));
            else
                out += "nan";
            out += ", ";
            if (have)
                TraceFileText::appendScientific12(out, s->im.at(i));
            else
                out += "nan";
        }
        out += '\n';
    }
    return writeWhole(path, out, true, error);
}

// Exports what the trace currently shows: the time-domain result if TDR is enabled, otherwise its
// samples. An enabled TDR without a result is an error and does not fall back to the samples.
bool TraceManager::exportTraceCsv(int traceId, const QString &path, const QString &stimulusLabel,
                                  QString *error) const
{
    const TraceInfo *t = findTrace(traceId);
    if (t && t->tdrEnabled) {
        const TdrResult *result = tdrResult(traceId);
        if (!result) {
            setError(error, tr("The trace has no time-domain result to export."));
            return false;
        }
        // Not in text mode, so the line ends buildTdrCsv produced reach the disk unchanged on
        // every platform.
        return writeWhole(path, buildTdrCsv(*result), false, error);
    }
    const TraceSamples *samples = traceData(traceId);
    // An unknown id ends up here as well, since the TDR branch above is skipped when the trace is
    // null.
    if (!t || !samples) {
        setError(error, tr("The trace has no data to export."));
        return false;
    }
    return writeTraceCsv(t->sParam, *samples, path, stimulusLabel, error);
}

// The three-column form for a single trace, with a header such as "<label>, S21_Real, S21_Imag".
// Points without a complete set of values are left out through rowsOf.
bool TraceManager::writeTraceCsv(SParam sParam, const TraceSamples &samples, const QString &path,
                                 const QString &stimulusLabel, QString *error) const
{
    const int rows = rowsOf(samples);
    if (rows < 1) {
        setError(error, tr("The trace has no data to export."));
        return false;
    }
    const QByteArray name = sParamName(sParam).toLatin1();
    QByteArray out;
    out.reserve(128 + rows * 3 * 22);
    out += stimulusLabel.toUtf8() + ", " + name + "_Real, " + name + "_Imag\n";
    for (int i = 0; i < rows; ++i) {
        TraceFileText::appendScientific12(out, samples.x.at(i));
        out += ", ";
        TraceFileText::appendScientific12(out, samples.re.at(i));
        out += ", ";
        TraceFileText::appendScientific12(out, samples.im.at(i));
        out += '\n';
    }
    return writeWhole(path, out, true, error);
}

namespace {

// Looks for either marker in the first 4096 bytes only. A file that cannot be opened gives false,
// which leaves it to readImportFile to report the reason.
bool looksLikeTdrCsv(const QString &path)
{
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = probe.read(kTdrProbeBytes);
    return head.contains("Lumetra.TDR.CSV") || head.contains("time_s,distance_m,");
}

// A CSV file read row by row: the header places the columns (several complete real/imaginary
// pairs, or one S-parameter whose name a comment or the header gives), each row adds a point.
struct CsvImport
{
    // Field positions within a row; -1 means the header did not name that column. Position 0
    // cannot occur, because it belongs to the stimulus.
    struct Pair
    {
        int real = -1;
        int imag = -1;
    };
    std::array<Pair, 4> columns;
    QVector<int> multi; // file-order indices of the complete pairs in multi-column mode
    // S11 stands unless a comment before the header or a single complete pair in the header says
    // otherwise.
    SParam single = SParam::S11;
    bool haveHeader = false;
    TraceManager::SweepType sweepType = TraceManager::Frequency;
    QVector<double> x;
    std::array<QVector<double>, 4> re;
    std::array<QVector<double>, 4> im;

    bool parse(const QByteArray &content, const QString &path, QString *error);
    void readComment(const char *b, const char *e);
    void readHeader(const QVector<QByteArray> &fields);
    void readRow(const QVector<QByteArray> &fields);
    // Holds at least one index, and these are the only entries of re and im that readRow fills.
    QVector<int> targets() const { return multi.isEmpty() ? QVector<int>{fileIndex(single)} : multi; }
};

// False, with the error, at a field that is not a number.
bool CsvImport::parse(const QByteArray &content, const QString &path, QString *error)
{
    const char *p = content.constData();
    const char *const end = p + content.size();
    int lineNumber = 0;
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *b = p;
        const char *e = lineEnd;
        // Moved on before the line is examined, so each "continue" below proceeds to the next
        // line. A last line without a line feed ends at the end of the buffer.
        p = lineEnd < end ? lineEnd + 1 : end;
        // Blank lines and comments count too, so the number in an error message matches the one a
        // text editor shows.
        ++lineNumber;
        // Trimming also removes the carriage return of a file with CRLF line ends.
        while (b < e && std::isspace(static_cast<unsigned char>(*b)))
            ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(e[-1])))
            --e;
        if (b == e)
            continue;
        if (*b == '#') {
            readComment(b, e);
            continue;
        }
        const QVector<QByteArray> fields = splitCsvFields(b, e);
        // Until a header has been accepted, shorter lines are passed over here without an error.
        if (!haveHeader) {
            readHeader(fields);
            continue;
        }
        // A line of nothing but commas gets this far, and readRow needs a first field.
        if (fields.isEmpty())
            continue;
        if (badNumberField(fields, lineNumber, path, error))
            return false;
        readRow(fields);
    }
    return true;
}

void CsvImport::readComment(const char *b, const char *e)
{
    // Once the header has placed the columns, a comment naming an S-parameter (a tool's
    // remark) must not move the rows read so far to another trace.
    if (haveHeader)
        return;
    const QByteArray upper = QByteArray(b, int(e - b)).toUpper();
    // The first name in table order found in the text wins within one comment; among several
    // comments above the header, the last one that names a parameter wins.
    for (const VnaRecords::SParamInfo &row : VnaRecords::SParams) {
        if (upper.contains(row.name)) {
            single = row.sParam;
            return;
        }
    }
}

// The first line of three fields or more; its first names the stimulus.
void CsvImport::readHeader(const QVector<QByteArray> &fields)
{
    if (fields.size() < 3)
        return;
    haveHeader = true;
    const QByteArray first = fields.first().toLower();
    if (first.startsWith("power"))
        sweepType = TraceManager::Power;
    else if (first.startsWith("time"))
        sweepType = TraceManager::Time;
    bool anyColumn = false;
    for (int c = 1; c < fields.size(); ++c) {
        SParam sp;
        bool real = false;
        // Unknown columns are skipped but still counted, so the stored positions are true field
        // positions. If a name occurs twice, the later column is used.
        if (!parseColumnName(fields.at(c), &sp, &real))
            continue;
        anyColumn = true;
        Pair &pair = columns[fileIndex(sp)];
        (real ? pair.real : pair.imag) = c;
    }
    // Without recognised names the file is read as one parameter, the one a comment gave or S11,
    // with its values in the second and third fields.
    if (!anyColumn)
        return;
    QVector<int> complete;
    for (int k = 0; k < 4; ++k) {
        if (columns[k].real >= 0 && columns[k].imag >= 0)
            complete.append(k);
    }
    // Half a pair is ignored: S11_Real, S11_Imag and S21_Real leave only S11 complete, which
    // selects the single mode and overrides a name from a comment.
    if (complete.size() >= 2)
        multi = complete;
    else if (complete.size() == 1)
        single = kFileOrder[complete.first()];
}

// A row without a stimulus is skipped; in multi-column mode a missing value reads as NaN.
void CsvImport::readRow(const QVector<QByteArray> &fields)
{
    double stimulus = 0.0;
    if (!fieldNumber(fields.first(), &stimulus))
        return;
    if (!multi.isEmpty()) {
        x.append(stimulus);
        // Every target gets one entry per stimulus, NaN included, so the vectors stay as long as
        // x.
        for (const int k : multi) {
            double r = std::nan("");
            double i = std::nan("");
            // In a row too short for this column the value stays NaN; text that is not a number is
            // set back to NaN explicitly.
            if (columns[k].real < fields.size() && !fieldNumber(fields.at(columns[k].real), &r))
                r = std::nan("");
            if (columns[k].imag < fields.size() && !fieldNumber(fields.at(columns[k].imag), &i))
                i = std::nan("");
            re[k].append(r);
            im[k].append(i);
        }
        return;
    }
    double r = 0.0;
    double i = 0.0;
    // Unlike in multi-column mode, a missing value here drops the whole row. Nothing is appended
    // before all three numbers are known, which keeps the vectors equally long.
    if (fields.size() < 3 || !fieldNumber(fields.at(1), &r) || !fieldNumber(fields.at(2), &i))
        return;
    const int k = fileIndex(single);
    x.append(stimulus);
    re[k].append(r);
    im[k].append(i);
}

} // namespace

// Checks for a TDR file, reads, parses and validates, and only then touches the memory traces.
// Returns the ids of the traces filled, or an empty list with *error set when the import was
// refused.
QVector<int> TraceManager::importCsv(const QString &path, bool keepExisting, QString *error)
{
    if (looksLikeTdrCsv(path)) {
        setError(error, tr("TDR CSV import is not supported"));
        return {};
    }
    QByteArray content;
    // Nothing is cleared before the file proved readable and holds data: a failed import must
    // not cost the memory traces the user already has.
    if (!readImportFile(path, content, error)) {
        emit memTracesLoaded({});
        return {};
    }
    CsvImport csv;
    if (!csv.parse(content, path, error)) {
        emit memTracesLoaded({});
        return {};
    }
    // Two different failures: no line ever qualified as a header, or one did but no usable row
    // followed it.
    if (!csv.haveHeader || csv.x.isEmpty()) {
        setError(error, csv.haveHeader ? tr("%1 holds no data rows.").arg(path)
                                       : tr("%1 has no column header.").arg(path));
        emit memTracesLoaded({});
        return {};
    }

    const QVector<int> targets = csv.targets();
    for (const int k : targets) {
        // Storing relies on vectors of equal length, so this is verified for all targets before
        // anything is cleared.
        if (csv.re[k].size() != csv.x.size() || csv.im[k].size() != csv.x.size()) {
            setError(error,
                     tr("%1: the rows read do not fit the columns of its header; nothing was imported.")
                         .arg(path));
            emit memTracesLoaded({});
            return {};
        }
    }
    // Only a completely read file replaces the memory traces.
    if (!keepExisting)
        clearMemoryTraces();
    QVector<int> result;
    for (const int k : targets) {
        const int id = storeImportedMemoryTrace(kFileOrder[k], csv.x, csv.re[k], csv.im[k], path,
                                                keepExisting, csv.sweepType);
        // A parameter for which no trace could be had is left out of the result; the others are
        // still imported.
        if (id > 0)
            result.append(id);
    }
    // Sent once, after all parameters are stored, whereas traceDataChanged has already gone out
    // for each of them.
    emit memTracesLoaded(result);
    return result;
}

// Writes the live data as a two-port file. Parameters without data do not prevent the export;
// their names are returned in *notMeasured, which is filled only on success and is empty after a
// failure.
bool TraceManager::exportTouchstone(const QString &path, const TouchstoneHeaderInfo &info, QString *error,
                                    QStringList *notMeasured) const
{
    if (notMeasured)
        notMeasured->clear();
    int format = 0;
    // The number format follows the active trace. While that shows TDR, the format kept for its
    // ordinary display is used instead.
    if (const TraceInfo *active = findTrace(m_activeTraceId))
        format = active->tdrEnabled ? active->ordinaryDisplay.format : int(active->format);
    // dB magnitude gives DB pairs and linear magnitude MA; any other display format is written as
    // real and imaginary parts.
    const TouchstonePairFormat pairFormat = format == FormatMagnitudeDb       ? TouchstonePairFormat::DB
                                            : format == FormatMagnitudeLinear ? TouchstonePairFormat::MA
                                                                              : TouchstonePairFormat::RI;
    std::array<const TraceSamples *, 4> present{};
    int reference = -1;
    for (int k = 0; k < 4; ++k) {
        const auto it = m_live.constFind(int(kFileOrder[k]));
        if (it == m_live.cend() || it->x.isEmpty())
            continue;
        present[k] = &it.value();
        if (reference < 0)
            reference = k;
    }
    if (reference < 0) {
        setError(error, tr("There is no S-parameter data to export."));
        return false;
    }
    const TraceSamples &ref = *present[reference];
    const int rows = rowsOf(ref);
    TouchstoneTwoPort data;
    // The vector is shared as it is when every point is complete; otherwise it is cut, for example
    // from 201 to 200 frequencies when one real value is missing.
    data.frequency = rows == ref.x.size() ? ref.x : ref.x.mid(0, rows);
    QStringList absent;
    for (int k = 0; k < 4; ++k) {
        if (!present[k]) {
            // The vectors in data stay empty for this parameter, which writeTouchstone takes as
            // absent and writes as zeros.
            absent << sParamName(kFileOrder[k]);
            continue;
        }
        if (k != reference && !gridsAgree(ref, *present[k], rows)) {
            setError(error, tr("%1 was not measured on the stimulus points of %2; nothing was exported.")
                                .arg(sParamName(kFileOrder[k]), sParamName(kFileOrder[reference])));
            return false;
        }
        data.re[k] = present[k]->re;
        data.im[k] = present[k]->im;
    }
    // Holds references to info and data, which is sound because writeInPieces calls it before
    // returning and does not store it.
    const auto produce = [&info, pairFormat, &data](const TouchstoneWriteFunction &write) {
        return writeTouchstone(info, pairFormat, data, write);
    };
    if (!writeInPieces(path, true, error, produce))
        return false;
    if (notMeasured)
        *notMeasured = absent;
    return true;
}

QVector<int> TraceManager::importTouchstone(const QString &path, bool keepExisting, QString *error)
{
    QByteArray content;
    TouchstoneTwoPort data;
    // Parse completely before touching anything: a refused file leaves the memory traces as they were.
    if (!readImportFile(path, content, error) || !parseTouchstone(content, &data, error)) {
        emit memTracesLoaded({});
        return {};
    }
    // The raw text is no longer needed once parsed; releasing it now lowers the memory in use
    // while the traces are stored.
    content.clear();
    if (!keepExisting)
        clearMemoryTraces();
    QVector<int> ids;
    // All four parameters are stored, even those that are zero throughout, since the file does not
    // tell an absent parameter from a measured zero.
    for (int k = 0; k < 4; ++k) {
        const int id = storeImportedMemoryTrace(kFileOrder[k], data.frequency, data.re[k], data.im[k], path,
                                                keepExisting, Frequency);
        if (id > 0)
            ids.append(id);
    }
    emit memTracesLoaded(ids);
    return ids;
}
