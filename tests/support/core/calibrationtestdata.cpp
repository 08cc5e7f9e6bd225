/*
 * Builds calibration documents as JSON with values that a test can compute for itself. The
 * builders stack up: a frequency grid feeds the single standards, soltMeasurements collects these
 * into a list, soltDocument wraps the list with its header fields, and factoryDocument adds an
 * Isolation entry. The results can be turned into bytes and written to or read from disk. Apart
 * from the list of runners, no state is shared.
 */
#include "calibrationtestdata.h"

#include <QFile>
#include <QJsonDocument>
#include <cmath>

namespace CalTest {

QVector<TestRunner> &runners()
{
    // Created on first use, so Register objects built during static initialisation can append to
    // it whatever the order of the source files.
    static QVector<TestRunner> list;
    return list;
}

QVector<double> linearGrid(double start, double step, int count)
{
    QVector<double> grid;
    // Each point is computed from its index, so rounding does not add up along the grid. Start
    // 1e6, step 1e6 and count 3 give 1e6, 2e6 and 3e6; a count of 0 gives an empty grid.
    for (int i = 0; i < count; ++i)
        grid.append(start + i * step);
    return grid;
}

QJsonObject onePort(const QString &type, int port, const QVector<double> &grid, double re, double im)
{
    QJsonArray points;
    for (const double f : grid)
        points.append(QJsonObject{{"frequency", f}, {"real", re}, {"imag", im}});
    return QJsonObject{{"type", type}, {"data", QJsonObject{{"port", port}, {"points", points}}}};
}

QJsonObject through(const QVector<double> &grid, double magnitude)
{
    QJsonArray points;
    for (const double f : grid) {
        // S21 is real and S12 imaginary, so the two have equal magnitude but differ by 90 degrees
        // in phase, and swapping them changes the data.
        const QJsonObject s{{"m11_real", 0.01},      {"m11_imag", 0.0},       {"m12_real", 0.0},
                            {"m12_imag", magnitude}, {"m21_real", magnitude}, {"m21_imag", 0.0}};
        points.append(QJsonObject{{"frequency", f}, {"Sparam", s}});
    }
    return QJsonObject{{"type", "Through"},
                       {"data", QJsonObject{{"port1", 1}, {"port2", 2}, {"points", points}}}};
}

double isolationReal(double frequency, int row, int column)
{
    // Row and column count from 0 and have different weights, so all four entries differ at one
    // frequency. At 1e9, row 1 and column 0 give 1.1 here and -1.8 in isolationImag.
    return frequency * 1e-9 + 0.1 * row + 0.01 * column;
}

double isolationImag(double frequency, int row, int column)
{
    return -frequency * 2e-9 + 0.2 * row - 0.02 * column;
}

QJsonObject isolation(const QVector<double> &grid)
{
    QJsonArray points;
    for (const double f : grid) {
        QJsonArray rows;
        for (int r = 0; r < 2; ++r) {
            QJsonArray row;
            for (int c = 0; c < 2; ++c)
                row.append(QJsonObject{{"real", isolationReal(f, r, c)}, {"imag", isolationImag(f, r, c)}});
            rows.append(row);
        }
        points.append(QJsonObject{{"frequency", f}, {"S", rows}});
    }
    return QJsonObject{{"type", "Isolation"}, {"data", QJsonObject{{"points", points}, {"note", "factory"}}}};
}

QJsonArray soltMeasurements(const QVector<double> &grid)
{
    QJsonArray list;
    for (int port = 1; port <= 2; ++port) {
        list.append(onePort("Open", port, grid, 0.98, 0.05));
        list.append(onePort("Short", port, grid, -0.97, 0.02));
        list.append(onePort("Load", port, grid, 0.01, -0.01));
    }
    list.append(through(grid, 0.9));
    return list;
}

QJsonObject soltDocument(const QString &device, const QVector<double> &grid)
{
    return QJsonObject{{"format", 3},
                       {"type", "SOLT"},
                       {"ports", QJsonArray{1, 2}},
                       {"device", device},
                       {"serverKey", "kept"},
                       {"calkit", QJsonObject{{"Manufacturer", "PKX-9W"}}},
                       {"measurements", soltMeasurements(grid)}};
}

QJsonObject factoryDocument(const QString &device, const QVector<double> &grid)
{
    QJsonObject document = soltDocument(device, grid);
    // toArray returns a separate value, so the extended array has to be inserted again below to
    // replace the one in the document.
    QJsonArray measurements = document.value("measurements").toArray();
    measurements.append(isolation(grid));
    document.insert("measurements", measurements);
    return document;
}

QByteArray toBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly on its own truncates an existing file. A failed open or a short write returns
    // false.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace CalTest
