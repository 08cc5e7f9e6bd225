/*
 * Builds the JSON text of a SOLT calibration by hand and streams it to disk. The writer walks the
 * standards and, for each, the frequency points, while small helpers format one point at a time
 * from values computed out of indexes, so equal shapes give equal files. The text gathers in one
 * buffer that is written out during the point loop once it passes 1 MiB. QSaveFile puts the result
 * under its final name only at commit, so a failed run leaves no half-written file there.
 */
#include "largecalibration.h"

#include <QByteArray>
#include <QSaveFile>
#include <cstdio>

namespace {

// Seventeen significant digits: the longest a server writes a double.
QByteArray number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return QByteArray(text);
}

// Spreads the points linearly from 100 kHz to 6 GHz: with 3 points, i = 1 gives 3.00005 GHz. A
// single point divides by 1 instead of 0 and lands on 100 kHz.
double frequencyAt(int i, int points)
{
    return 100e3 + (6e9 - 100e3) * double(i) / double(points > 1 ? points - 1 : 1);
}

// Near-ideal standards, each value slightly off so that every digit is written.
double ripple(int i, int salt)
{
    // The remainder plus one runs from 1 to 1000, so the value is never zero: i = 0 and salt = 1
    // leave 729, which gives 7.3e-4 plus the small tail that fills the digits.
    return 1e-3 * double((i * 7919 + salt * 104729) % 1000 + 1) / 1000.0 + 1.234567890123e-9;
}

QByteArray onePortPoint(double f, double real, int i, int salt)
{
    return "{\"frequency\":" + number(f) + ",\"imag\":" + number(ripple(i, salt)) +
           ",\"real\":" + number(real + ripple(i, salt + 1)) + '}';
}

QByteArray throughPoint(double f, int i)
{
    QByteArray s = "{\"Sparam\":{";
    const char *keys[8] = {"m11_imag", "m11_real", "m12_imag", "m12_real",
                           "m21_imag", "m21_real", "m22_imag", "m22_real"};
    for (int k = 0; k < 8; ++k) {
        // True for k = 3 and k = 5 alone, m12_real and m21_real: a through passes nearly
        // everything and reflects almost nothing.
        const bool transmission = k >= 2 && k <= 5 && (k % 2) == 1;
        s += (k ? ",\"" : "\"") + QByteArray(keys[k]) +
             "\":" + number((transmission ? 0.99 : 0.0) + ripple(i, 10 + k));
    }
    s += "},\"frequency\":" + number(f) + ",\"switchTerms\":{";
    const char *switchKeys[4] = {"forward_imag", "forward_real", "reverse_imag", "reverse_real"};
    for (int k = 0; k < 4; ++k)
        s += (k ? ",\"" : "\"") + QByteArray(switchKeys[k]) + "\":" + number(ripple(i, 20 + k));
    return s + "}}";
}

QByteArray isolationPoint(double f, int i)
{
    QByteArray s = "{\"S\":[";
    for (int row = 0; row < 2; ++row) {
        s += row ? ",[" : "[";
        // 2 * row + col numbers the cells 0 to 3, so each gets salts of its own: 30 to 33 for
        // imag, 40 to 43 for real.
        for (int col = 0; col < 2; ++col)
            s += (col ? ",{\"imag\":" : "{\"imag\":") + number(1e-4 * ripple(i, 30 + 2 * row + col)) +
                 ",\"real\":" + number(1e-4 * ripple(i, 40 + 2 * row + col)) + '}';
        s += ']';
    }
    return s + "],\"frequency\":" + number(f) + '}';
}

} // namespace

bool writeLargeSoltCalibration(const QString &path, const LargeCalibrationShape &shape, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    struct Standard
    {
        const char *type;
        int port; // 0: between ports 1 and 2
        double real;
    };
    // A one-port file takes just the first three entries, so those of port 1 must stay in front.
    const Standard standards[] = {{"Open", 1, 1.0},   {"Short", 1, -1.0}, {"Load", 1, 0.0},
                                  {"Open", 2, 1.0},   {"Short", 2, -1.0}, {"Load", 2, 0.0},
                                  {"Through", 0, 0.0}};
    QByteArray out = "{\"device\":\"" + shape.device.toUtf8() + "\",\"format\":3,";
    if (shape.frequencyGrid) {
        out += "\"frequencyGrid\":[";
        for (int i = 0; i < shape.points; ++i)
            out += (i ? "," : "") + number(frequencyAt(i, shape.points));
        out += "],";
    }
    out += "\"measurements\":[";
    const bool twoPort = shape.ports != 1;
    const int count = twoPort ? int(sizeof standards / sizeof standards[0]) + (shape.isolation ? 1 : 0) : 3;
    for (int m = 0; m < count; ++m) {
        const bool isolation = twoPort && m == count - 1 && shape.isolation;
        // With isolation, count is 8 and m = 7 lies past the end of the table, so that round uses
        // an entry made here.
        const Standard &standard = isolation ? Standard{"Isolation", 0, 0.0} : standards[m];
        out += m ? ",{\"data\":{" : "{\"data\":{";
        if (standard.port > 0)
            out += "\"port\":" + QByteArray::number(standard.port) + ',';
        else if (!isolation)
            out += "\"port1\":1,\"port2\":2,";
        out += "\"points\":[";
        for (int i = 0; i < shape.points; ++i) {
            const double f = frequencyAt(i, shape.points);
            if (i)
                out += ',';
            if (isolation)
                out += isolationPoint(f, i);
            else if (standard.port == 0)
                out += throughPoint(f, i);
            else
                out += onePortPoint(f, standard.real, i, m);
            if (out.size() > (1 << 20)) {
                file.write(out);
                out.clear();
            }
        }
        out += "]},\"type\":\"" + QByteArray(standard.type) + "\"}";
    }
    out += twoPort ? "],\"ports\":[1,2],\"type\":\"SOLT\"}\n" : "],\"ports\":[1],\"type\":\"SOLT\"}\n";
    file.write(out);
    // QSaveFile remembers a failed write, so the unchecked writes above surface here as a failed
    // commit.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
