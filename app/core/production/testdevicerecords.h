#ifndef LUMETRA_PRODUCTION_TESTDEVICERECORDS_H
#define LUMETRA_PRODUCTION_TESTDEVICERECORDS_H

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <array>
#include <complex>

// Header fields of a VNA trace frame as the production tests check them.
struct TestFrameHeader
{
    // Flag bits: 0 complete, 1 terminal, 2 atomic, 8 running, 9 PLL not locked,
    // 10 input overload, 11 output level not stable.
    quint32 flags = 0;
    quint8 dataStage = 0;
    quint8 sweepType = 0;
    std::array<quint8, 16> serverInstance{};
    quint64 deviceSession = 0; // 0: no frame could be read
    quint64 configGeneration = 0;
    quint64 processingGeneration = 0;
    quint64 controlGeneration = 0;
    quint64 physicalSweep = 0;
    quint64 sequence = 0;
    quint32 pointCount = 0;
    quint32 traceMask = 0; // bit 0 S11, bit 1 S21, bit 2 S12, bit 3 S22
    quint32 averageTarget = 0;
    quint32 averageLevel = 0;
    double startHz = 0.0;
    double stopHz = 0.0;
    double ifbwHz = 0.0;
};

// Result of a worker job that reads one complete trace frame.
struct FrameQueryResult
{
    bool ok = false;
    QString error;
    TestFrameHeader header;
    QVector<double> frequencies;
    std::array<QVector<std::complex<double>>, 4> sParameters; // S11, S21, S12, S22
};

#endif
