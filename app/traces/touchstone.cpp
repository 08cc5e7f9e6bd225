#include "traces/touchstone.h"

#include "traces/tracefiletext.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;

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

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Fields of a line split at runs of white space.
int splitFields(const char *begin, const char *end, const char **starts, const char **ends, int capacity)
{
    int count = 0;
    const char *p = begin;
    while (p < end) {
        while (p < end && isBlank(*p))
            ++p;
        if (p >= end)
            break;
        const char *start = p;
        while (p < end && !isBlank(*p))
            ++p;
        if (count < capacity) {
            starts[count] = start;
            ends[count] = p;
        }
        ++count;
    }
    return count;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("TraceManager", text);
}

// Validates what the reader would otherwise take for granted: S-parameters at 50 ohm.
bool checkOptionLine(const QByteArray &upper, QString *error)
{
    QByteArray options = upper.mid(1);
    const int comment = options.indexOf('!');
    if (comment >= 0)
        options.truncate(comment);
    const QList<QByteArray> tokens = options.simplified().split(' ');
    for (int i = 0; i < tokens.size(); ++i) {
        const QByteArray &token = tokens.at(i);
        if (token == "Y" || token == "Z" || token == "H" || token == "G") {
            if (error)
                *error = tr("The Touchstone file holds %1-parameters; only S-parameters can be imported.")
                             .arg(QString::fromLatin1(token));
            return false;
        }
        if (token == "R") {
            double ohms = 0.0;
            const QByteArray value = i + 1 < tokens.size() ? tokens.at(i + 1) : QByteArray();
            const bool ok =
                TraceFileText::parseNumber(value.constData(), value.constData() + value.size(), &ohms);
            if (!ok || std::abs(ohms - 50.0) > 1e-9) {
                if (error)
                    *error = tr("The Touchstone file uses a reference impedance of %1 ohm; only 50 ohm "
                                "files can be imported.")
                                 .arg(value.isEmpty() ? QStringLiteral("?") : QString::fromLatin1(value));
                return false;
            }
            ++i;
        }
    }
    return true;
}

} // namespace

QByteArray buildTouchstone(const TouchstoneHeaderInfo &info, TouchstonePairFormat format,
                           const TouchstoneTwoPort &data)
{
    const int rows = data.frequency.size();
    QByteArray out;
    out.reserve(1024 + rows * 142);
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
    for (int i = 0; i < rows; ++i) {
        TraceFileText::appendGeneralPadded(out, data.frequency.at(i), 9, 20);
        for (int p = 0; p < 4; ++p) {
            const bool present = i < data.re[p].size() && i < data.im[p].size();
            const double re = present ? data.re[p].at(i) : 0.0;
            const double im = present ? data.im[p].at(i) : 0.0;
            double a = re;
            double b = im;
            if (format != TouchstonePairFormat::RI) {
                const double magnitude = std::sqrt(re * re + im * im);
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

bool parseTouchstone(const QByteArray &content, TouchstoneTwoPort *out, QString *error)
{
    TouchstoneTwoPort data;
    double multiplier = 1.0;
    TouchstonePairFormat format = TouchstonePairFormat::RI;
    const char *p = content.constData();
    const char *const end = p + content.size();
    const char *starts[9];
    const char *ends[9];
    while (p < end) {
        const char *lineEnd = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (!lineEnd)
            lineEnd = end;
        const char *b = p;
        const char *e = lineEnd;
        p = lineEnd < end ? lineEnd + 1 : end;
        while (b < e && (isBlank(*b) || *b == '\n'))
            ++b;
        while (e > b && isBlank(e[-1]))
            --e;
        if (b == e || *b == '!')
            continue;
        if (*b == '#') {
            const QByteArray upper = QByteArray(b, int(e - b)).toUpper();
            if (!checkOptionLine(upper, error))
                return false;
            if (upper.contains("GHZ"))
                multiplier = 1e9;
            else if (upper.contains("MHZ"))
                multiplier = 1e6;
            else if (upper.contains("KHZ"))
                multiplier = 1e3;
            else if (upper.contains("HZ"))
                multiplier = 1.0;
            if (upper.contains(" DB "))
                format = TouchstonePairFormat::DB;
            else if (upper.contains(" MA "))
                format = TouchstonePairFormat::MA;
            else if (upper.contains(" RI "))
                format = TouchstonePairFormat::RI;
            continue;
        }
        if (splitFields(b, e, starts, ends, 9) < 9)
            continue;
        double frequency = 0.0;
        if (!TraceFileText::parseNumber(starts[0], ends[0], &frequency))
            continue;
        data.frequency.append(frequency * multiplier);
        for (int k = 0; k < 4; ++k) {
            double a = 0.0;
            double c = 0.0;
            if (!TraceFileText::parseNumber(starts[1 + 2 * k], ends[1 + 2 * k], &a))
                a = 0.0;
            if (!TraceFileText::parseNumber(starts[2 + 2 * k], ends[2 + 2 * k], &c))
                c = 0.0;
            double re = a;
            double im = c;
            if (format == TouchstonePairFormat::MA) {
                re = a * std::cos(c * kRadPerDeg);
                im = a * std::sin(c * kRadPerDeg);
            } else if (format == TouchstonePairFormat::DB) {
                const double m = std::pow(10.0, a / 20.0);
                re = m * std::cos(c * kRadPerDeg);
                im = m * std::sin(c * kRadPerDeg);
            }
            data.re[k].append(re);
            data.im[k].append(im);
        }
    }
    if (data.frequency.isEmpty()) {
        if (error)
            *error = tr("The Touchstone file holds no data lines.");
        return false;
    }
    if (out)
        *out = data;
    return true;
}
