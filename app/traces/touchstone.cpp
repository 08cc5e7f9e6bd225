/*
 * Converts two-port S-parameters between memory and Touchstone 1.1 text. In memory the values are
 * real and imaginary parts with frequencies in Hz; magnitude, decibel and angle forms exist just
 * in the text and are converted while a row is written or read. Both directions use the pair order
 * S11, S21, S12, S22 and a 50 ohm reference. The reader goes line by line, lets an option line
 * govern the rows below it, and collects into local data that reaches the caller once the whole
 * content has been accepted.
 */
#include "traces/touchstone.h"

#include "traces/tracefiletext.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// 180/pi, and below it pi/180; angles are degrees in the file and radians for the maths functions.
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;

// Line breaks become blanks because the text would otherwise leave its comment line and be read as
// data: "A\nB" is written as "A B". A text that is empty after trimming gets no line.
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

// '\n' is absent since lines are split on it beforehand; '\r' is included so that files with CRLF
// line ends read the same.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

QString tr(const char *text)
{
    return QCoreApplication::translate("TraceManager", text);
}

// Cuts the quoted field to 40 characters, which keeps an error message short however long the bad
// field is.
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
    // Starts from the defaults, not from an earlier option line: after "# MHz RI", a second line
    // "# RI" means GHz again. The caller's options change only if the whole line is accepted.
    TouchstoneOptions read;
    const QList<QByteArray> tokens = QByteArray(b + 1, int(e - b - 1)).simplified().toUpper().split(' ');
    for (int i = 0; i < tokens.size(); ++i) {
        const QByteArray &token = tokens.at(i);
        // A bare "#" leaves one empty token after the split, so such a line simply selects the
        // defaults.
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
            return fail(error, tr("The Touchstone file holds %1-parameters; only S-parameters can be imported.")
                                   .arg(QString::fromLatin1(token)));
        else if (token == "R") {
            double ohms = 0.0;
            // When R is the last token, value is empty, the number fails to parse and the message
            // shows "?".
            const QByteArray value = i + 1 < tokens.size() ? tokens.at(i + 1) : QByteArray();
            const bool ok =
                TraceFileText::parseNumber(value.constData(), value.constData() + value.size(), &ohms);
            // The comparison is numeric, so 50, 50.0 and 5e1 all pass while 75 is refused. Values
            // are stored without any impedance conversion, which makes this check necessary.
            if (!ok || std::abs(ohms - 50.0) > 1e-9)
                return fail(error, tr("The Touchstone file uses a reference impedance of %1 ohm; only 50 ohm "
                                      "files can be imported.")
                                       .arg(value.isEmpty() ? QStringLiteral("?") : QString::fromLatin1(value)));
            // Steps over the resistance, which would otherwise be taken for an unknown option on
            // the next pass.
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

bool isBlankOrEnd(const char *p, const char *end)
{
    return p >= end || isBlank(*p);
}

} // namespace

QByteArray buildTouchstone(const TouchstoneHeaderInfo &info, TouchstonePairFormat format,
                           const TouchstoneTwoPort &data)
{
    const int rows = data.frequency.size();
    QByteArray out;
    // A row takes 20 characters for the frequency, 8 times 15 for the values and a newline, 141 in
    // all; 1024 allows for the header.
    out.reserve(1024 + rows * 142);
    out += "! Lumetra Touchstone Export\n";
    appendLabelled(out, "Manufacturer", info.manufacturer);
    appendLabelled(out, "Model", info.model);
    appendLabelled(out, "SerialNumber", info.serialNumber);
    appendLabelled(out, "FirmwareVersion", info.firmwareVersion);
    appendLabelled(out, "ExportTime", info.exportTime);
    out += "!\n! MeasurementSettings:\n";
    appendLabelled(out, "SweepType", info.sweepType);
    // first() and last() need a non-empty list. Start and stop are the first and last rows as
    // stored, not a minimum and maximum.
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
    // The option line must name the same format that the row loop below converts to, because a
    // reader interprets the pairs by it alone.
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
    for (int i = 0; i < rows; ++i) {
        // The padding is also the separator between columns. Nine digits take at most 16
        // characters with sign and exponent, as in -1.23456789e-100, and six digits at most 13, so
        // widths of 20 and 15 leave a blank.
        TraceFileText::appendGeneralPadded(out, data.frequency.at(i), 9, 20);
        for (int p = 0; p < 4; ++p) {
            // A column shorter than the frequency list is filled with zeros, so each row still has
            // nine numbers.
            const bool present = i < data.re[p].size() && i < data.im[p].size();
            const double re = present ? data.re[p].at(i) : 0.0;
            const double im = present ? data.im[p].at(i) : 0.0;
            double a = re;
            double b = im;
            if (format != TouchstonePairFormat::RI) {
                const double magnitude = std::sqrt(re * re + im * im);
                // The floor keeps log10 away from zero: a zero value is written as -400 dB instead
                // of -inf. For re 3 and im 4 the magnitude is 5, or 13.9794 dB, at 53.1301
                // degrees.
                a = format == TouchstonePairFormat::MA ? magnitude
                                                       : 20.0 * std::log10(std::max(1e-20, magnitude));
                b = std::atan2(im, re) * kDegPerRad;
            }
            TraceFileText::appendGeneralPadded(out, a, 6, 15);
            TraceFileText::appendGeneralPadded(out, b, 6, 15);
        }
        out += '\n';
    }
    return out;
}

// Stops at the first error with its line number and leaves *out untouched. A null out is allowed
// and merely checks the content.
bool parseTouchstone(const QByteArray &content, TouchstoneTwoPort *out, QString *error)
{
    const char *p = content.constData();
    const char *const end = p + content.size();

    // One row per line at most: reserving for every line keeps the appends from reallocating.
    int lineCount = 1;
    // Counting starts at 1 for a last line that has no newline. The search ends when memchr finds
    // nothing, including in the empty range after a final newline.
    for (const char *q = p; (q = static_cast<const char *>(memchr(q, '\n', size_t(end - q)))); ++q)
        ++lineCount;
    TouchstoneTwoPort data;
    data.frequency.reserve(lineCount);
    for (int k = 0; k < 4; ++k) {
        data.re[k].reserve(lineCount);
        data.im[k].reserve(lineCount);
    }

    TouchstoneOptions options;
    int line = 0;
    double numbers[9];
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *b = p;
        const char *e = lineEnd;
        // p moves on before the line is examined, so each continue below goes to the next line.
        // Blank and comment lines count too, which keeps reported numbers equal to those in a text
        // editor.
        p = lineEnd < end ? lineEnd + 1 : end;
        ++line;
        // A '!' starts a comment wherever it stands.
        if (const char *bang = static_cast<const char *>(memchr(b, '!', size_t(e - b))))
            e = bang;
        while (b < e && isBlank(*b))
            ++b;
        while (e > b && isBlank(e[-1]))
            --e;
        if (b == e)
            continue;
        // Affects the rows that follow; rows ahead of any option line are read as GHz with
        // magnitude and angle.
        if (*b == '#') {
            if (!readOptionLine(b, e, line, &options, error))
                return false;
            continue;
        }
        if (*b == '[') {
            // For "[Version] 2.0" the message quotes "[Version]"; without a closing bracket it
            // quotes the rest of the line.
            const char *keywordEnd = static_cast<const char *>(memchr(b, ']', size_t(e - b)));
            return fail(error, tr("Line %1 of the Touchstone file holds the Touchstone 2.0 keyword \"%2\"; only "
                                  "Touchstone 1.1 files can be imported.")
                                   .arg(line)
                                   .arg(fieldText(b, keywordEnd ? keywordEnd + 1 : e)));
        }

        // One pass over the row: each field is read as it is found.
        int count = 0;
        const char *q = b;
        while (q < e) {
            while (q < e && isBlank(*q))
                ++q;
            if (q >= e)
                break;
            const char *start = q;
            // A field runs to the next blank, so "1.0,2.0" is one field and is rejected as not a
            // number.
            while (!isBlankOrEnd(q, e))
                ++q;
            double value = 0.0;
            switch (TraceFileText::readNumber(start, q, &value)) {
            case TraceFileText::NumberRead::Ok:
                break;
            case TraceFileText::NumberRead::NotANumber:
                return fail(error, tr("Line %1 of the Touchstone file: \"%2\" is not a number.")
                                       .arg(line)
                                       .arg(fieldText(start, q)));
            case TraceFileText::NumberRead::OutOfRange:
                return fail(error, tr("Line %1 of the Touchstone file: the number \"%2\" is outside the "
                                      "double-precision range.")
                                       .arg(line)
                                       .arg(fieldText(start, q)));
            case TraceFileText::NumberRead::MalformedSign:
                return fail(error, tr("Line %1 of the Touchstone file: the number \"%2\" has a malformed sign.")
                                       .arg(line)
                                       .arg(fieldText(start, q)));
            }
            // Numbers past the ninth are still checked and counted but not stored, since the array
            // holds nine.
            if (count < 9)
                numbers[count] = value;
            ++count;
        }
        // Applies just until the first full row has been stored; a later line of three numbers is
        // skipped like other short lines.
        if (count == 3 && data.frequency.isEmpty())
            return fail(error, tr("Line %1 holds a one-port data line; one-port Touchstone files are not "
                                  "supported, only two-port files.")
                                   .arg(line));
        // Skips short lines, such as the five-number noise rows that may follow the network data.
        // Their fields have already had to parse as numbers.
        if (count < 9)
            continue;
        // Brings the frequency to Hz: 2.4 under GHz is stored as 2.4e9.
        data.frequency.append(numbers[0] * options.multiplier);
        for (int k = 0; k < 4; ++k) {
            // Pair k sits at 1 + 2k and 2 + 2k, so k = 0 reads numbers 1 and 2 and k = 3 reads 7
            // and 8; number 0 is the frequency.
            const double a = numbers[1 + 2 * k];
            const double c = numbers[2 + 2 * k];
            double re = a;
            double im = c;
            if (options.format != TouchstonePairFormat::RI) {
                // Decibels are undone as amplitude: -20 gives 0.1, and with an angle of 90 degrees
                // the pair becomes re about 0 and im 0.1.
                const double m = options.format == TouchstonePairFormat::MA ? a : std::pow(10.0, a / 20.0);
                const double angle = c * kRadPerDeg;
                re = m * std::cos(angle);
                im = m * std::sin(angle);
            }
            data.re[k].append(re);
            data.im[k].append(im);
        }
    }
    // Reached by empty content, by a file of comments and options, and by one whose lines were all
    // too short.
    if (data.frequency.isEmpty())
        return fail(error, tr("The Touchstone file holds no data lines."));
    if (out)
        *out = std::move(data);
    return true;
}
