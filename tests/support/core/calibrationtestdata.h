#ifndef LUMETRA_TESTS_CALIBRATIONTESTDATA_H
#define LUMETRA_TESTS_CALIBRATIONTESTDATA_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>
#include <functional>

class QObject;

namespace CalTest {

using TestRunner = std::function<int(int, char **)>;
// Each test file adds its test object here; the executable runs them all.
QVector<TestRunner> &runners();
struct Register
{
    explicit Register(TestRunner runner) { runners().append(std::move(runner)); }
};

QVector<double> linearGrid(double start, double step, int count);

QJsonObject onePort(const QString &type, int port, const QVector<double> &grid, double re, double im = 0.0);
// Through between ports 1 and 2 with |S21| = |S12| = magnitude at every point.
QJsonObject through(const QVector<double> &grid, double magnitude);
// Isolation whose entries are linear in frequency, so interpolated values are known exactly.
QJsonObject isolation(const QVector<double> &grid);
double isolationReal(double frequency, int row, int column);
double isolationImag(double frequency, int row, int column);

// The seven SOLT standards of a two-port calibration on one grid.
QJsonArray soltMeasurements(const QVector<double> &grid);
// A format-3 two-port SOLT document of the device, without Isolation.
QJsonObject soltDocument(const QString &device, const QVector<double> &grid);
// A complete factory calibration: the SOLT document plus its Isolation on the same grid.
QJsonObject factoryDocument(const QString &device, const QVector<double> &grid);

QByteArray toBytes(const QJsonObject &object);
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

} // namespace CalTest

#endif
