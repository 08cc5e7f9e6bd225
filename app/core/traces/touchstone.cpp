#include "traces/touchstone.h"

#include "traces/samplemath.h"
#include "traces/tracefiletext.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace {

constexpr double kRadPerDeg = 0.017453292519943295;
constexpr double kLn10Over20 = 0.11512925464970229; // ln(10) / 20

void appendLabelled(QByteArray &out, const char *label, const QString &text)
{
    QString clean = text;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    clean = clean.trimmed();
    if (clean.isEmpty())
        return;
    out += "! ";
    out += label;
    out += ": ";
    out += clean.toUtf8();
    out += '\n';
}

QString numberText(double value, int precision)
{
    return QString::fromLatin1(TraceFileText::general(value, precision));
}

// Byte classes of the reader, one table lookup each: 1 white space, 2 the end of a data field
// (white space, the line end, a comment).
struct ByteClasses
{
    unsigned char of[256];
};

constexpr ByteClasses makeByteClasses()
{
    ByteClasses classes{};
    for (const unsigned char c : {' ', '\t', '\r', '\v', '\f'})
        classes.of[c] = 3;
    classes.of[static_cast<unsigned char>('\n')] = 2;
    classes.of[static_cast<unsigned char>('!')] = 2;
    return classes;
}

constexpr ByteClasses kByteClasses = makeByteClasses();

bool isBlank(char c)
{
    return kByteClasses.of[static_cast<unsigned char>(c)] & 1;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("TraceManager", text);
}

QString fieldText(const char *begin, const char *end)
{
    return QString::fromLatin1(begin, int(std::min<std::ptrdiff_t>(end - begin, 40)));
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The option line, read as Touchstone 1.1 reads it: tokens in any order and letter case, each
// item defaulting to GHz, S, MA and R 50 when the line leaves it out.
struct TouchstoneOptions
{
    double multiplier = 1e9;
    TouchstonePairFormat format = TouchstonePairFormat::MA;
};

bool readOptionLine(const char *b, const char *e, int line, TouchstoneOptions *options, QString *error)
{
    TouchstoneOptions read;
    const QList<QByteArray> tokens = QByteArray(b + 1, int(e - b - 1)).simplified().toUpper().split(' ');
    for (int i = 0; i < tokens.size(); ++i) {
        const QByteArray &token = tokens.at(i);
        if (token.isEmpty())
            continue;
        if (token == "HZ")
            read.multiplier = 1.0;
        else if (token == "KHZ")
            read.multiplier = 1e3;
        else if (token == "MHZ")
            read.multiplier = 1e6;
        else if (token == "GHZ")
            read.multiplier = 1e9;
        else if (token == "RI")
            read.format = TouchstonePairFormat::RI;
        else if (token == "MA")
            read.format = TouchstonePairFormat::MA;
        else if (token == "DB")
            read.format = TouchstonePairFormat::DB;
        else if (token == "S")
            continue;
        else if (token == "Y" || token == "Z" || token == "H" || token == "G")
            return fail(error,
                        tr("The Touchstone file holds %1-parameters; only S-parameters can be imported.")
                            .arg(QString::fromLatin1(token)));
        else if (token == "R") {
            double ohms = 0.0;
            const QByteArray value = i + 1 < tokens.size() ? tokens.at(i + 1) : QByteArray();
            const bool ok =
                TraceFileText::parseNumber(value.constData(), value.constData() + value.size(), &ohms);
            if (!ok || std::abs(ohms - 50.0) > 1e-9)
                return fail(error,
                            tr("The Touchstone file uses a reference impedance of %1 ohm; only 50 ohm "
                               "files can be imported.")
                                .arg(value.isEmpty() ? QStringLiteral("?") : QString::fromLatin1(value)));
            ++i;
        } else {
            return fail(error, tr("Line %1 of the Touchstone file: the option \"%2\" is not known.")
                                   .arg(line)
                                   .arg(QString::fromLatin1(token.left(40))));
        }
    }
    *options = read;
    return true;
}

// The blanks that pad the columns, eight at a time: a byte loop would mispredict its exit at
// every field.
const char *skipSpaces(const char *q, const char *end)
{
    while (end - q >= 8) {
        const std::uint64_t other = TraceFileText::detail::loadEight(q) ^ 0x2020202020202020ull;
        if (other)
            return q + qCountTrailingZeroBits(other) / 8;
        q += 8;
    }
    while (q < end && *q == ' ')
        ++q;
    return q;
}

// Where a data field ends: white space, the line end or a comment.
bool isFieldEnd(char c)
{
    return kByteClasses.of[static_cast<unsigned char>(c)] & 2;
}

// Large files are read and written on several threads; below this the threads cost more than
// they save.
constexpr qint64 kSliceBytes = 1 << 20;
constexpr int kMaxSlices = 8;

int sliceCount(qint64 bytes)
{
    return int(std::min<qint64>({qint64(kMaxSlices), bytes / kSliceBytes,
                                 qint64(std::max(1u, std::thread::hardware_concurrency()))}));
}

// work(from, to) over [0, count) in slices of about equal size, one thread each where the work
// is large enough and threads are to be had. work must not throw.
template <typename Work> void runInSlices(int count, qint64 bytes, const Work &work)
{
    const int threads = std::min(sliceCount(bytes), count);
    if (threads < 2) {
        work(0, count);
        return;
    }
    const auto bound = [count, threads](int i) { return int(qint64(count) * i / threads); };
    std::vector<std::thread> workers;
    workers.reserve(size_t(threads - 1));
    int started = 1;
    try {
        for (; started < threads; ++started)
            workers.emplace_back(work, bound(started), bound(started + 1));
    } catch (const std::system_error &) {
        // No more threads to be had: this one does the slices not handed out.
    }
    work(0, bound(1));
    if (started < threads)
        work(bound(started), count);
    for (std::thread &worker : workers)
        worker.join();
}

constexpr int kStimulusWidth = 20;
constexpr int kValueWidth = 15;
constexpr int kRowBytes = kStimulusWidth + 8 * kValueWidth + 1;

// A number left-aligned in its field of blanks.
char *writeField(char *p, double value, int precision, int width)
{
    char field[TraceFileText::kGeneralMaxLength + kStimulusWidth];
    const int length = int(TraceFileText::writeGeneral(field, value, precision) - field);
    std::memset(field + length, ' ', kStimulusWidth);
    std::memcpy(p, field, size_t(width));
    return p + width;
}

} // namespace

namespace {

// Everything before the first data line.
QByteArray touchstoneHeader(const TouchstoneHeaderInfo &info, TouchstonePairFormat format,
                            const TouchstoneTwoPort &data)
{
    const int rows = data.frequency.size();
    QByteArray out;
    out += "! Lumetra Touchstone Export\n";
    appendLabelled(out, "Manufacturer", info.manufacturer);
    appendLabelled(out, "Model", info.model);
    appendLabelled(out, "SerialNumber", info.serialNumber);
    appendLabelled(out, "FirmwareVersion", info.firmwareVersion);
    appendLabelled(out, "ExportTime", info.exportTime);
    out += "!\n! MeasurementSettings:\n";
    appendLabelled(out, "SweepType", info.sweepType);
    if (rows > 0) {
        appendLabelled(out, "StartFrequencyHz", numberText(data.frequency.first(), 15));
        appendLabelled(out, "StopFrequencyHz", numberText(data.frequency.last(), 15));
    }
    appendLabelled(out, "NumberOfPoints", QString::number(rows));
    if (info.hasSweepSettings) {
        appendLabelled(out, "IFBandwidthHz", numberText(info.ifBandwidthHz, 15));
        appendLabelled(out, "SourcePowerdBm", numberText(info.sourcePowerDbm, 15));
        appendLabelled(out, "AverageCount", QString::number(info.averageCount));
    }
    if (info.hasCalibration) {
        out += "!\n! Calibration:\n";
        appendLabelled(out, "CalibrationType", info.calibrationType);
        appendLabelled(out, "Correction", info.correctionOn ? QStringLiteral("ON") : QStringLiteral("OFF"));
        appendLabelled(out, "CalibrationFile", info.calibrationFile);
        appendLabelled(out, "IsolationSource", info.isolationSource);
    }
    out += "!\n! DataOrder: Frequency,S11,S21,S12,S22\n";
    switch (format) {
    case TouchstonePairFormat::RI:
        out += "! PairFormat: Real,Imag\n# Hz S RI R 50\n";
        break;
    case TouchstonePairFormat::MA:
        out += "! PairFormat: Magnitude,AngleDegrees\n# Hz S MA R 50\n";
        break;
    case TouchstonePairFormat::DB:
        out += "! PairFormat: Decibels,AngleDegrees\n# Hz S DB R 50\n";
        break;
    }
    return out;
}

// Data lines [from, to) at p. Every row has the same length: the widest 9-digit stimulus
// ("-1.23456789e-100") and the widest 6-digit value ("-1.23457e-100") fit their fields, so each
// row's place is known and rows can be written on several threads.
void writeRows(const TouchstoneTwoPort &data, TouchstonePairFormat format, int from, int to, char *p)
{
    for (int i = from; i < to; ++i) {
        p = writeField(p, data.frequency.at(i), 9, kStimulusWidth);
        for (int k = 0; k < 4; ++k) {
            const bool present = i < data.re[k].size() && i < data.im[k].size();
            const double re = present ? data.re[k].at(i) : 0.0;
            const double im = present ? data.im[k].at(i) : 0.0;
            double a = re;
            double b = im;
            if (format != TouchstonePairFormat::RI) {
                const double magnitude = std::sqrt(re * re + im * im);
                a = format == TouchstonePairFormat::MA ? magnitude : SampleMath::flooredDb(magnitude);
                b = std::atan2(im, re) * SampleMath::DegreesPerRadian;
            }
            p = writeField(p, a, 6, kValueWidth);
            p = writeField(p, b, 6, kValueWidth);
        }
        *p++ = '\n';
    }
}

// A large export as pieces of data lines formatted on several threads into a small ring of
// buffers, handed out in file order while the following pieces are formatted: the output goes
// out (and to the disk) alongside the formatting, and no buffer of the whole file is made. A
// buffer is formatted again only after its piece went out.
class PieceWriter
{
public:
    static constexpr int kPieceRows = 8192; // about 1.1 MB of text

    PieceWriter(const TouchstoneTwoPort &data, TouchstonePairFormat format, int threads)
        : m_data(data), m_format(format), m_rows(data.frequency.size()),
          m_pieces((m_rows + kPieceRows - 1) / kPieceRows), m_ring(std::min(2 * threads, m_pieces)),
          m_threads(threads), m_buffers(size_t(m_ring)), m_done(size_t(m_pieces), 0)
    {
        for (std::unique_ptr<char[]> &buffer : m_buffers)
            buffer.reset(new char[size_t(kPieceRows) * kRowBytes]);
    }

    bool run(const TouchstoneWriteFunction &write)
    {
        std::vector<std::thread> workers;
        workers.reserve(size_t(m_threads));
        try {
            for (int t = 0; t < m_threads; ++t)
                workers.emplace_back([this] { formatPieces(); });
        } catch (const std::system_error &) {
            // No more threads to be had: those started do the work, or this one alone.
        }
        bool ok = true;
        for (int i = 0; i < m_pieces; ++i) {
            if (workers.empty())
                formatPiece(m_next++);
            else
                waitUntilFormatted(i);
            const int from = i * kPieceRows;
            const int rows = std::min(kPieceRows, m_rows - from);
            ok = write(m_buffers[size_t(i % m_ring)].get(), qint64(rows) * kRowBytes);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_written = i + 1;
                m_failed = !ok;
            }
            m_changed.notify_all();
            if (!ok)
                break;
        }
        for (std::thread &worker : workers)
            worker.join();
        return ok;
    }

private:
    void formatPieces()
    {
        for (int i; (i = m_next.fetch_add(1)) < m_pieces;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this, i] { return m_failed || m_written > i - m_ring; });
                if (m_failed)
                    return;
            }
            formatPiece(i);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_done[size_t(i)] = 1;
            }
            m_changed.notify_all();
        }
    }

    void formatPiece(int i)
    {
        const int from = i * kPieceRows;
        writeRows(m_data, m_format, from, std::min(m_rows, from + kPieceRows),
                  m_buffers[size_t(i % m_ring)].get());
    }

    void waitUntilFormatted(int i)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this, i] { return m_done[size_t(i)] != 0; });
    }

    const TouchstoneTwoPort &m_data;
    const TouchstonePairFormat m_format;
    const int m_rows;
    const int m_pieces;
    const int m_ring;
    const int m_threads;
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::atomic<int> m_next{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<char> m_done; // under the mutex
    int m_written = 0;        // under the mutex: the pieces that went out
    bool m_failed = false;    // under the mutex
};

} // namespace

QByteArray buildTouchstone(const TouchstoneHeaderInfo &info, TouchstonePairFormat format,
                           const TouchstoneTwoPort &data)
{
    const int rows = data.frequency.size();
    QByteArray out = touchstoneHeader(info, format, data);
    const int headerBytes = out.size();
    out.resize(headerBytes + rows * kRowBytes);
    char *const rowsBegin = out.data() + headerBytes;
    runInSlices(rows, qint64(rows) * kRowBytes, [&data, format, rowsBegin](int from, int to) {
        writeRows(data, format, from, to, rowsBegin + qint64(from) * kRowBytes);
    });
    return out;
}

bool writeTouchstone(const TouchstoneHeaderInfo &info, TouchstonePairFormat format,
                     const TouchstoneTwoPort &data, const TouchstoneWriteFunction &write)
{
    const int rows = data.frequency.size();
    const int threads = sliceCount(qint64(rows) * kRowBytes);
    if (threads < 2 || rows <= PieceWriter::kPieceRows) {
        const QByteArray whole = buildTouchstone(info, format, data);
        return write(whole.constData(), whole.size());
    }
    const QByteArray header = touchstoneHeader(info, format, data);
    if (!write(header.constData(), header.size()))
        return false;
    // One thread hands the pieces out; the others format.
    PieceWriter pieces(data, format, std::max(1, threads - 1));
    return pieces.run(write);
}

namespace {

double roundToInteger(double x)
{
    // Adding and taking away 1.5 * 2^52 rounds to the nearest integer in the current mode.
    constexpr double magic = 6755399441055744.0;
    return (x + magic) - magic;
}

// (m cos, m sin) of an angle in degrees. The angle is first reduced in degrees to within 45 of
// a multiple of 90, which is exact, so the series below only ever sees |x| <= pi/4 (+ a hair);
// there the truncated Taylor series are below half an ulp, and the whole costs half of libm's
// sincos. False for angles too large for the reduction (and NaN): libm decides those.
bool polarFromDegrees(double magnitude, double degrees, double *re, double *im)
{
    if (!(std::abs(degrees) < 1e12))
        return false;
    const double turns = roundToInteger(degrees * (1.0 / 90.0));
    const double x = (degrees - turns * 90.0) * kRadPerDeg;
    const double x2 = x * x;
    double s = 1.0 / 355687428096000.0; // 1/17!
    s = s * x2 - 1.0 / 1307674368000.0;
    s = s * x2 + 1.0 / 6227020800.0;
    s = s * x2 - 1.0 / 39916800.0;
    s = s * x2 + 1.0 / 362880.0;
    s = s * x2 - 1.0 / 5040.0;
    s = s * x2 + 1.0 / 120.0;
    s = s * x2 - 1.0 / 6.0;
    s = x + x * x2 * s;
    double c = 1.0 / 6402373705728000.0; // 1/18!
    c = c * x2 - 1.0 / 20922789888000.0;
    c = c * x2 + 1.0 / 87178291200.0;
    c = c * x2 - 1.0 / 479001600.0;
    c = c * x2 + 1.0 / 3628800.0;
    c = c * x2 - 1.0 / 40320.0;
    c = c * x2 + 1.0 / 720.0;
    c = c * x2 - 1.0 / 24.0;
    c = c * x2 + 0.5;
    c = 1.0 - x2 * c;
    double cosine = c;
    double sine = s;
    switch (static_cast<long long>(turns) & 3) {
    case 1:
        cosine = -s;
        sine = c;
        break;
    case 2:
        cosine = -c;
        sine = -s;
        break;
    case 3:
        cosine = s;
        sine = -c;
        break;
    default:
        break;
    }
    *re = magnitude * cosine;
    *im = magnitude * sine;
    return true;
}

// polarFromDegrees for two angles at once, operation for operation, so to the same bits.
// False, having written nothing, when either angle is beyond 1e11 degrees (or NaN): the turns
// must fit a 32-bit integer here, and polarFromDegrees decides those.
bool polarFromDegreesTwice(const double *magnitude, const double *degrees, double *re, double *im)
{
#if defined(__SSE2__)
    const __m128d angle = _mm_loadu_pd(degrees);
    const __m128d sign = _mm_set1_pd(-0.0);
    if (_mm_movemask_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, angle), _mm_set1_pd(1e11))) != 3)
        return false;
    const __m128d magic = _mm_set1_pd(6755399441055744.0);
    const __m128d turns = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(angle, _mm_set1_pd(1.0 / 90.0)), magic), magic);
    const __m128d x =
        _mm_mul_pd(_mm_sub_pd(angle, _mm_mul_pd(turns, _mm_set1_pd(90.0))), _mm_set1_pd(kRadPerDeg));
    const __m128d x2 = _mm_mul_pd(x, x);
    const auto step = [x2](__m128d v, double term) {
        return _mm_add_pd(_mm_mul_pd(v, x2), _mm_set1_pd(term));
    };
    __m128d s = _mm_set1_pd(1.0 / 355687428096000.0);
    s = step(s, -1.0 / 1307674368000.0);
    s = step(s, 1.0 / 6227020800.0);
    s = step(s, -1.0 / 39916800.0);
    s = step(s, 1.0 / 362880.0);
    s = step(s, -1.0 / 5040.0);
    s = step(s, 1.0 / 120.0);
    s = step(s, -1.0 / 6.0);
    s = _mm_add_pd(x, _mm_mul_pd(_mm_mul_pd(x, x2), s));
    __m128d c = _mm_set1_pd(1.0 / 6402373705728000.0);
    c = step(c, -1.0 / 20922789888000.0);
    c = step(c, 1.0 / 87178291200.0);
    c = step(c, -1.0 / 479001600.0);
    c = step(c, 1.0 / 3628800.0);
    c = step(c, -1.0 / 40320.0);
    c = step(c, 1.0 / 720.0);
    c = step(c, -1.0 / 24.0);
    c = step(c, 0.5);
    c = _mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(x2, c));
    // The quadrant of each angle, in both halves of its lane.
    const __m128i quadrant = _mm_shuffle_epi32(_mm_cvtpd_epi32(turns), _MM_SHUFFLE(1, 1, 0, 0));
    const auto when = [](__m128i bits) {
        return _mm_castsi128_pd(_mm_cmpeq_epi32(bits, _mm_setzero_si128()));
    };
    const __m128d straight = when(_mm_and_si128(quadrant, _mm_set1_epi32(1))); // quadrants 0 and 2
    const __m128d cosineKept =
        when(_mm_and_si128(_mm_add_epi32(quadrant, _mm_set1_epi32(1)), _mm_set1_epi32(2)));
    const __m128d sineKept = when(_mm_and_si128(quadrant, _mm_set1_epi32(2)));
    __m128d cosine = _mm_or_pd(_mm_and_pd(straight, c), _mm_andnot_pd(straight, s));
    __m128d sine = _mm_or_pd(_mm_and_pd(straight, s), _mm_andnot_pd(straight, c));
    cosine = _mm_xor_pd(cosine, _mm_andnot_pd(cosineKept, sign));
    sine = _mm_xor_pd(sine, _mm_andnot_pd(sineKept, sign));
    const __m128d m = _mm_loadu_pd(magnitude);
    _mm_storeu_pd(re, _mm_mul_pd(m, cosine));
    _mm_storeu_pd(im, _mm_mul_pd(m, sine));
    return true;
#else
    Q_UNUSED(magnitude);
    Q_UNUSED(degrees);
    Q_UNUSED(re);
    Q_UNUSED(im);
    return false;
#endif
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LUMETRA_POLAR_AVX 1
// polarFromDegrees for four angles at once, operation for operation (no fused multiply-add),
// so to the same bits; the quadrant is taken from the turns as a double, exactly. False,
// having written nothing, when any angle is beyond the reduction (or NaN).
__attribute__((target("avx"))) bool polarFromDegreesFour(const double *magnitude, const double *degrees,
                                                         double *re, double *im)
{
    const __m256d angle = _mm256_loadu_pd(degrees);
    const __m256d sign = _mm256_set1_pd(-0.0);
    if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, angle), _mm256_set1_pd(1e12), _CMP_LT_OQ)) !=
        15)
        return false;
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256d turns =
        _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(angle, _mm256_set1_pd(1.0 / 90.0)), magic), magic);
    const __m256d x = _mm256_mul_pd(_mm256_sub_pd(angle, _mm256_mul_pd(turns, _mm256_set1_pd(90.0))),
                                    _mm256_set1_pd(kRadPerDeg));
    const __m256d x2 = _mm256_mul_pd(x, x);
    // One Horner step; a macro, as a lambda would not be compiled for AVX.
#define LUMETRA_STEP(v, term) _mm256_add_pd(_mm256_mul_pd(v, x2), _mm256_set1_pd(term))
    __m256d s = _mm256_set1_pd(1.0 / 355687428096000.0);
    s = LUMETRA_STEP(s, -1.0 / 1307674368000.0);
    s = LUMETRA_STEP(s, 1.0 / 6227020800.0);
    s = LUMETRA_STEP(s, -1.0 / 39916800.0);
    s = LUMETRA_STEP(s, 1.0 / 362880.0);
    s = LUMETRA_STEP(s, -1.0 / 5040.0);
    s = LUMETRA_STEP(s, 1.0 / 120.0);
    s = LUMETRA_STEP(s, -1.0 / 6.0);
    s = _mm256_add_pd(x, _mm256_mul_pd(_mm256_mul_pd(x, x2), s));
    __m256d c = _mm256_set1_pd(1.0 / 6402373705728000.0);
    c = LUMETRA_STEP(c, -1.0 / 20922789888000.0);
    c = LUMETRA_STEP(c, 1.0 / 87178291200.0);
    c = LUMETRA_STEP(c, -1.0 / 479001600.0);
    c = LUMETRA_STEP(c, 1.0 / 3628800.0);
    c = LUMETRA_STEP(c, -1.0 / 40320.0);
    c = LUMETRA_STEP(c, 1.0 / 720.0);
    c = LUMETRA_STEP(c, -1.0 / 24.0);
    c = LUMETRA_STEP(c, 0.5);
    c = _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(x2, c));
#undef LUMETRA_STEP
    // turns mod 4, exact: turns is an integer below 2^53, a quarter of it and its floor too.
    const __m256d quadrant =
        _mm256_sub_pd(turns, _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(turns, _mm256_set1_pd(0.25))),
                                           _mm256_set1_pd(4.0)));
    const __m256d one = _mm256_cmp_pd(quadrant, _mm256_set1_pd(1.0), _CMP_EQ_OQ);
    const __m256d two = _mm256_cmp_pd(quadrant, _mm256_set1_pd(2.0), _CMP_EQ_OQ);
    const __m256d three = _mm256_cmp_pd(quadrant, _mm256_set1_pd(3.0), _CMP_EQ_OQ);
    const __m256d swapped = _mm256_or_pd(one, three);
    const __m256d cosineNegated = _mm256_or_pd(one, two);
    const __m256d sineNegated = _mm256_or_pd(two, three);
    __m256d cosine = _mm256_blendv_pd(c, s, swapped);
    __m256d sine = _mm256_blendv_pd(s, c, swapped);
    cosine = _mm256_xor_pd(cosine, _mm256_and_pd(cosineNegated, sign));
    sine = _mm256_xor_pd(sine, _mm256_and_pd(sineNegated, sign));
    const __m256d m = _mm256_loadu_pd(magnitude);
    _mm256_storeu_pd(re, _mm256_mul_pd(m, cosine));
    _mm256_storeu_pd(im, _mm256_mul_pd(m, sine));
    return true;
}

const bool kHasAvx = __builtin_cpu_supports("avx");
#endif

// The reader of data lines, run over the whole file, or over one slice of its data lines on a
// helper thread. A slice stops at anything but plain data rows (an option line, a keyword, a
// field that is not a number, ...); the file is then read again in one piece, so every message
// and every rule is the single reader's. Rows go straight to `columns`, which have room for
// one row per line.
struct TouchstoneReader
{
    TouchstoneOptions options;
    double *columns[9] = {}; // frequency, then re and im of S11, S21, S12, S22; row `rows` is next
    int rows = 0;
    int line = 0;
    bool rowsBefore = false; // a slice: rows were read before it, so three fields are no one-port file
    bool irregular = false;  // a slice: stopped at something a slice must not decide

    // Reads lines from p; stops after the first data row when firstRowOnly is set. Returns
    // where it stopped, or nullptr on a failure (with *error set, or irregular in a slice).
    const char *read(const char *p, const char *const end, bool slice, bool firstRowOnly, QString *error)
    {
        double numbers[9];
        while (p < end) {
            ++line;
            const char *q = p;
            while (q < end && isBlank(*q))
                ++q;
            if (q < end && (*q == '#' || *q == '[' || *q == '!' || *q == '\n')) {
                const char *lineEnd = static_cast<const char *>(memchr(q, '\n', size_t(end - q)));
                if (!lineEnd)
                    lineEnd = end;
                p = lineEnd < end ? lineEnd + 1 : end;
                const char *e = lineEnd;
                // A '!' starts a comment wherever it stands.
                if (const char *bang = static_cast<const char *>(memchr(q, '!', size_t(e - q))))
                    e = bang;
                while (e > q && isBlank(e[-1]))
                    --e;
                if (q == e)
                    continue;
                if (slice)
                    return stop();
                if (*q == '#') {
                    if (!readOptionLine(q, e, line, &options, error))
                        return nullptr;
                    continue;
                }
                const char *keywordEnd = static_cast<const char *>(memchr(q, ']', size_t(e - q)));
                fail(error, tr("Line %1 of the Touchstone file holds the Touchstone 2.0 keyword \"%2\"; only "
                               "Touchstone 1.1 files can be imported.")
                                .arg(line)
                                .arg(fieldText(q, keywordEnd ? keywordEnd + 1 : e)));
                return nullptr;
            }

            // A data row, read in one pass: each field is converted where it is found.
            int count = 0;
            for (;;) {
                q = skipSpaces(q, end);
                while (q < end && isBlank(*q))
                    ++q;
                if (q >= end || *q == '\n')
                    break;
                if (*q == '!') {
                    const char *lineEnd = static_cast<const char *>(memchr(q, '\n', size_t(end - q)));
                    q = lineEnd ? lineEnd : end;
                    break;
                }
                const char *start = q;
                double value = 0.0;
                // The usual field is a short decimal, read as it is scanned; anything else goes
                // to the full reader once its end is known.
                const char *scanned = TraceFileText::detail::scanShortDecimal(q, end, &value);
                if (scanned && (scanned == end || isFieldEnd(*scanned))) {
                    q = scanned;
                } else {
                    while (q < end && !isFieldEnd(*q))
                        ++q;
                    const TraceFileText::NumberRead read = TraceFileText::readNumber(start, q, &value);
                    if (read != TraceFileText::NumberRead::Ok) {
                        if (slice)
                            return stop();
                        numberFailure(read, start, q, error);
                        return nullptr;
                    }
                }
                if (count < 9)
                    numbers[count] = value;
                ++count;
            }
            p = q < end ? q + 1 : end;
            if (count == 3 && rows == 0 && !rowsBefore) {
                if (slice)
                    return stop();
                fail(error, tr("Line %1 holds a one-port data line; one-port Touchstone files are not "
                               "supported, only two-port files.")
                                .arg(line));
                return nullptr;
            }
            if (count < 9)
                continue;
            appendRow(numbers);
            if (firstRowOnly)
                return p;
        }
        return p;
    }

    const char *stop()
    {
        irregular = true;
        return nullptr;
    }

    void numberFailure(TraceFileText::NumberRead read, const char *start, const char *q, QString *error) const
    {
        switch (read) {
        case TraceFileText::NumberRead::Ok:
            break;
        case TraceFileText::NumberRead::NotANumber:
            fail(error, tr("Line %1 of the Touchstone file: \"%2\" is not a number.")
                            .arg(line)
                            .arg(fieldText(start, q)));
            break;
        case TraceFileText::NumberRead::OutOfRange:
            fail(error, tr("Line %1 of the Touchstone file: the number \"%2\" is outside the "
                           "double-precision range.")
                            .arg(line)
                            .arg(fieldText(start, q)));
            break;
        case TraceFileText::NumberRead::MalformedSign:
            fail(error, tr("Line %1 of the Touchstone file: the number \"%2\" has a malformed sign.")
                            .arg(line)
                            .arg(fieldText(start, q)));
            break;
        }
    }

    void appendRow(const double *numbers)
    {
        columns[0][rows] = numbers[0] * options.multiplier;
        if (options.format == TouchstonePairFormat::RI) {
            for (int k = 1; k < 9; ++k)
                columns[k][rows] = numbers[k];
            ++rows;
            return;
        }
        double magnitudes[4];
        double degrees[4];
        for (int k = 0; k < 4; ++k) {
            const double a = numbers[1 + 2 * k];
            // 10^(a/20) as one exponential: pow() would cost several times as much.
            magnitudes[k] = options.format == TouchstonePairFormat::MA ? a : std::exp(a * kLn10Over20);
            degrees[k] = numbers[2 + 2 * k];
        }
        double re[4];
        double im[4];
#if defined(LUMETRA_POLAR_AVX)
        if (kHasAvx && polarFromDegreesFour(magnitudes, degrees, re, im)) {
            for (int k = 0; k < 4; ++k) {
                columns[1 + 2 * k][rows] = re[k];
                columns[2 + 2 * k][rows] = im[k];
            }
            ++rows;
            return;
        }
#endif
        for (int k = 0; k < 4; k += 2) {
            if (polarFromDegreesTwice(magnitudes + k, degrees + k, re + k, im + k))
                continue;
            for (int j = k; j < k + 2; ++j) {
                if (!polarFromDegrees(magnitudes[j], degrees[j], &re[j], &im[j])) {
                    const double angle = degrees[j] * kRadPerDeg;
                    re[j] = magnitudes[j] * std::cos(angle);
                    im[j] = magnitudes[j] * std::sin(angle);
                }
            }
        }
        for (int k = 0; k < 4; ++k) {
            columns[1 + 2 * k][rows] = re[k];
            columns[2 + 2 * k][rows] = im[k];
        }
        ++rows;
    }
};

std::array<QVector<double> *, 9> columnsOf(TouchstoneTwoPort &data)
{
    return {&data.frequency, &data.re[0], &data.im[0], &data.re[1], &data.im[1],
            &data.re[2],     &data.im[2], &data.re[3], &data.im[3]};
}

// The columns of `data` made `rows` long and left unwritten: the readers write every row they
// keep before the columns are cut to those rows, and a zero fill would be the first touch of
// fresh pages, which costs a big import more than reading its numbers.
void makeColumns(TouchstoneTwoPort &data, int rows, double *base[9])
{
    const auto columns = columnsOf(data);
    for (int k = 0; k < 9; ++k) {
        QTypedArrayData<double> *column = QTypedArrayData<double>::allocate(size_t(rows));
        Q_CHECK_PTR(column);
        column->size = rows;
        *columns[size_t(k)] = QVector<double>(QArrayDataPointerRef<double>{column});
        base[k] = columns[size_t(k)]->data();
    }
}

// The lines of [p, end), the last one also without its line feed.
int lineCount(const char *p, const char *const end)
{
    int lines = 0;
    for (const char *q = p; (q = static_cast<const char *>(memchr(q, '\n', size_t(end - q)))); ++q)
        ++lines;
    return lines + (p < end && end[-1] != '\n' ? 1 : 0);
}

// A read of the data lines in chunks, shared with helpers on the pool's threads. A helper may
// start late, not at all (a busy pool) or be descheduled halfway (a busy machine): whoever is
// free takes the next chunk, and once none is left the reader reads again itself every chunk a
// helper still holds. A helper therefore reads into a scratch of its own and copies its rows
// into place only if nobody was first; the reader never waits longer than such a copy. The
// state is shared, so a helper that turns up after the read finds nothing left to do.
struct ChunkedRead
{
    // The file's bytes, held here: a helper that lost a chunk to the reader may still be
    // reading it after the read has returned.
    QByteArray content;
    std::vector<const char *> bounds; // chunk i is [bounds[i], bounds[i + 1]) of `content`
    int chunks = 0;
    TouchstoneOptions options;
    std::vector<int> offsets; // the row each chunk's first row goes to
    std::vector<int> rows;
    std::vector<char> irregular;
    double *base[9] = {};
    std::vector<std::vector<double>> scratch; // one per helper, and the reader's last
    int scratchRows = 0;

    std::atomic<int> nextCount{0};
    std::unique_ptr<std::atomic<int>[]> counts; // each chunk's lines, -1 until counted
    std::atomic<int> next{0};
    std::atomic<int> helpersIn{0};
    std::unique_ptr<std::atomic<bool>[]> claimed; // someone copies, or copied, the chunk's rows
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> placed; // under the mutex: the chunk's rows are in place
    bool columnsMade = false;
    bool abandoned = false; // the columns could not be made: nothing to read into

    // Reads chunk i into `into` (nine columns, `stride` apart); returns the rows.
    int readChunk(int i, double *into, int stride, bool *stopped) const
    {
        TouchstoneReader reader;
        reader.options = options;
        reader.rowsBefore = true;
        for (int k = 0; k < 9; ++k)
            reader.columns[k] = into + qint64(k) * stride;
        reader.read(bounds[size_t(i)], bounds[size_t(i) + 1], true, false, nullptr);
        *stopped = reader.irregular;
        return reader.rows;
    }

    // Chunk i read into a scratch: its rows go into place unless someone was first.
    void readAndPlace(int i, std::vector<double> &own)
    {
        bool stopped = false;
        const int count = readChunk(i, own.data(), scratchRows, &stopped);
        if (claimed[size_t(i)].exchange(true))
            return;
        for (int k = 0; k < 9; ++k)
            std::memcpy(base[k] + offsets[size_t(i)], own.data() + qint64(k) * scratchRows,
                        size_t(count) * sizeof(double));
        markPlaced(i, count, stopped);
    }

    void markPlaced(int i, int count, bool stopped)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            rows[size_t(i)] = count;
            irregular[size_t(i)] = stopped;
            placed[size_t(i)] = true;
        }
        changed.notify_all();
    }

    // Counting is cheap and gives the same answer whoever does it: a chunk a helper has not
    // counted yet is simply counted again, and nobody waits.
    void countChunks(bool all)
    {
        for (int i; (i = nextCount.fetch_add(1)) < chunks;)
            counts[size_t(i)] = lineCount(bounds[size_t(i)], bounds[size_t(i) + 1]);
        for (int i = 0; all && i < chunks; ++i) {
            if (counts[size_t(i)].load() < 0)
                counts[size_t(i)] = lineCount(bounds[size_t(i)], bounds[size_t(i) + 1]);
        }
    }

    void help()
    {
        const int me = helpersIn.fetch_add(1);
        countChunks(false);
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return columnsMade || abandoned; });
            if (abandoned)
                return;
        }
        std::vector<double> &own = scratch[size_t(me)];
        for (int i; (i = next.fetch_add(1)) < chunks;)
            readAndPlace(i, own);
    }

    // Lets the helpers go on to read, or, when the columns were not made, go away.
    void release(bool made)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            columnsMade = made;
            abandoned = !made;
        }
        changed.notify_all();
    }

    // The reader: its share of the chunks straight into place, then every chunk still held.
    void readAll()
    {
        for (int i; (i = next.fetch_add(1)) < chunks;) {
            claimed[size_t(i)] = true; // nobody else reads a chunk the reader took first
            bool stopped = false;
            double *into[9];
            for (int k = 0; k < 9; ++k)
                into[k] = base[k] + offsets[size_t(i)];
            TouchstoneReader reader;
            reader.options = options;
            reader.rowsBefore = true;
            std::copy(into, into + 9, reader.columns);
            reader.read(bounds[size_t(i)], bounds[size_t(i) + 1], true, false, nullptr);
            stopped = reader.irregular;
            markPlaced(i, reader.rows, stopped);
        }
        for (int i = 0; i < chunks; ++i) {
            if (!claimed[size_t(i)].load())
                readAndPlace(i, scratch.back());
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this, i] { return placed[size_t(i)] != 0; });
        }
    }
};

// The data lines after the first row, in chunks, into *result behind the head's row. False
// when a chunk met anything but plain data rows.
bool readInChunks(const TouchstoneReader &head, const QByteArray &content, int from, int helpers,
                  TouchstoneTwoPort *result)
{
    const auto state = std::make_shared<ChunkedRead>();
    ChunkedRead &read = *state;
    read.content = content;
    if (read.content.capacity() == 0) // bytes it does not own (fromRawData): a copy of its own
        read.content.detach();
    const char *const p = read.content.constData() + from;
    const char *const end = read.content.constData() + read.content.size();
    const qint64 bytes = end - p;
    const int chunks = int(std::min<qint64>(qint64(helpers + 1) * 32, std::max<qint64>(1, bytes >> 15)));
    read.bounds.push_back(p);
    for (int i = 1; i < chunks; ++i) {
        const char *cut = p + bytes * i / chunks;
        const char *lf = static_cast<const char *>(memchr(cut, '\n', size_t(end - cut)));
        read.bounds.push_back(lf ? std::max(lf + 1, read.bounds.back()) : end);
    }
    read.bounds.push_back(end);
    read.chunks = chunks;
    read.options = head.options;
    read.offsets.resize(size_t(chunks));
    read.counts.reset(new std::atomic<int>[size_t(chunks)]);
    for (int i = 0; i < chunks; ++i)
        read.counts[size_t(i)] = -1;
    read.rows.resize(size_t(chunks));
    read.irregular.resize(size_t(chunks));
    read.placed.resize(size_t(chunks));
    read.claimed.reset(new std::atomic<bool>[size_t(chunks)]);
    for (int i = 0; i < chunks; ++i)
        read.claimed[size_t(i)] = false;
    read.scratch.resize(size_t(helpers + 1));

    QThreadPool *pool = QThreadPool::globalInstance();
    for (int i = 0; i < helpers; ++i)
        pool->start(QRunnable::create([state] { state->help(); }));

    read.countChunks(true);
    try {
        int capacity = head.rows;
        int widest = 0;
        for (int i = 0; i < chunks; ++i) {
            const int lines = read.counts[size_t(i)].load();
            read.offsets[size_t(i)] = capacity;
            capacity += lines;
            widest = std::max(widest, lines);
        }
        read.scratchRows = widest;
        for (std::vector<double> &own : read.scratch)
            own.resize(size_t(widest) * 9);
        makeColumns(*result, capacity, read.base);
    } catch (...) {
        read.release(false); // no helper may wait for columns that never come
        throw;
    }
    read.release(true);
    read.readAll();

    int rows = head.rows;
    for (int i = 0; i < chunks; ++i) {
        if (read.irregular[size_t(i)])
            return false;
        // Lines without a row (blank, comments, short rows) leave a gap before the next chunk.
        const int offset = read.offsets[size_t(i)];
        if (offset != rows) {
            for (double *column : read.base)
                std::memmove(column + rows, column + offset, size_t(read.rows[size_t(i)]) * sizeof(double));
        }
        rows += read.rows[size_t(i)];
    }
    for (QVector<double> *column : columnsOf(*result))
        column->resize(rows);
    return true;
}

} // namespace

bool parseTouchstone(const QByteArray &content, TouchstoneTwoPort *out, QString *error)
{
    const char *const begin = content.constData();
    const char *const end = begin + content.size();

    // The header and the first row in one piece, the rest in chunks on several threads where
    // that pays.
    TouchstoneReader reader;
    double firstRow[9];
    for (int k = 0; k < 9; ++k)
        reader.columns[k] = firstRow + k;
    const char *rest = reader.read(begin, end, false, true, error);
    if (!rest)
        return false;
    if (reader.rows == 0)
        return fail(error, tr("The Touchstone file holds no data lines."));
    TouchstoneTwoPort result;
    const int slices = sliceCount(end - rest);
    bool done = slices >= 2 && readInChunks(reader, content, int(rest - begin), slices - 1, &result);
    if (!done) {
        // One row per line at most: room for every line keeps the arrays from growing.
        makeColumns(result, reader.rows + lineCount(rest, end), reader.columns);
        if (!reader.read(rest, end, false, false, error))
            return false;
        for (QVector<double> *column : columnsOf(result))
            column->resize(reader.rows);
    }
    const auto columns = columnsOf(result);
    for (int k = 0; k < 9; ++k)
        columns[size_t(k)]->data()[0] = firstRow[k];
    if (out)
        *out = std::move(result);
    return true;
}
