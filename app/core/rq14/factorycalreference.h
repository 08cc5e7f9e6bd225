#ifndef LUMETRA_RQ14_FACTORYCALREFERENCE_H
#define LUMETRA_RQ14_FACTORYCALREFERENCE_H

#include <QByteArray>
#include <QString>
#include <QVector>

// The factory calibration a run is judged against: its exact bytes, their hash and the
// 1001-point reference grid every capture is merged onto.
struct FactoryCalSourceMarker
{
    bool ok = false;
    QString path;   // cleaned
    QString sha256; // lower-case hex of bytes; empty unless ok
    QByteArray bytes;
    QVector<double> frequencyGrid;
    QString error;
};

// The shared grid of the file's measurements (1001 points, 100 kHz to 6 GHz within 0.5 Hz).
bool parseFactoryCalFrequencyGrid(const QByteArray &bytes, QVector<double> *grid, QString *error = nullptr);
FactoryCalSourceMarker buildFactoryCalSourceMarker(const QString &path, const QString &model,
                                                   const QString &serial);

#endif
