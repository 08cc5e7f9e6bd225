#ifndef LUMETRA_PRODUCTION_TESTDEVICERECORDS_H
#define LUMETRA_PRODUCTION_TESTDEVICERECORDS_H

#include "device/portextensionrecords.h"
#include "production/testoutcome.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>
#include <array>
#include <complex>

// Header fields of a VNA trace frame as the production tests check them.
struct TestFrameHeader
{
    // Flag bits: 0 complete, 1 terminal, 2 atomic, 8 running, 9 PLL not locked,
    // 10 input overload, 11 output level not stable.
    enum Flag : quint32 {
        Complete = 0x001,
        Terminal = 0x002,
        Atomic = 0x004,
        Running = 0x100,
        Unlocked = 0x200,
        Overload = 0x400,
        Unleveled = 0x800,
    };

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
    quint32 traceMask = 0; // the frame's bits: S11 1, S22 2, S21 4, S12 8
    quint32 averageTarget = 0;
    quint32 averageLevel = 0;
    double startHz = 0.0;
    double stopHz = 0.0;
    double ifbwHz = 0.0;

    bool has(Flag flag) const { return (flags & flag) != 0; }
    bool isEmpty() const { return deviceSession == 0; }
};

// The frame's trace-mask bit of an S-parameter slot (S11, S21, S12, S22 order): 1, 4, 8, 2, the
// bits of the frame format, which is also how sweep profiles count them.
constexpr quint32 frameMaskBit(int slot)
{
    constexpr quint32 bits[4] = {1, 4, 8, 2};
    return slot >= 0 && slot < 4 ? bits[slot] : 0;
}

// Result of a worker job that reads one complete trace frame.
struct FrameQueryResult
{
    bool ok = false;
    QString error;
    TestFrameHeader header;
    QVector<double> frequencies;
    std::array<QVector<std::complex<double>>, 4> sParameters; // S11, S21, S12, S22
};

// The device state saved before a test, so that it can be written back afterwards.
struct Capture
{
    bool ok = false;
    QString error;
    // Includes the global de-embedding flag that the restore writes back.
    PortExtensionConfiguration portExtension;
    bool running = false;
    bool single = false;
    // Read only when the procedure asks for it (the Z38 test): the phase (4 a calibration
    // is active) and the active calibration type (8 none).
    bool calibrationStatusRead = false;
    quint32 calibrationCurrentStep = 0;
    quint32 calibrationStepCount = 0;
    quint32 calibrationPhase = 0;
    quint32 calibrationType = 8;
    quint32 calibrationMeasuredSteps = 0;
};

// What the frame-header checks found: mismatches refuse the frame, warnings travel with it.
struct FrameHeaderFindings
{
    QStringList mismatches;
    QStringList warnings;
};

// The header fields the PCBA check looks at, flattened.
struct PcbaFrameView
{
    bool atomic = false;
    bool complete = false;
    bool terminal = false;
    bool running = false;
    bool unlocked = false;
    bool overload = false;
    bool unleveled = false;
    quint32 sweepType = 0;
    quint32 pointCount = 0;
    quint32 traceMask = 0;
    quint32 averageTarget = 0;
    quint32 averageLevel = 0;
    double startHz = 0.0;
    double stopHz = 0.0;
    double ifbwHz = 0.0;
};

PcbaFrameView pcbaFrameView(const TestFrameHeader &header);

// The PCBA test's check of a frame header (1001 points, 100 kHz to 6 GHz, IF bandwidth 10 kHz,
// one average). Texts in the context "Z38PcbaTest".
FrameHeaderFindings checkPcbaFrameHeader(const PcbaFrameView &frame, quint32 expectedMask = 15,
                                         quint32 expectedSweepType = 0);

namespace Production {
// Equal within 1e-6 of the larger magnitude, never tighter than 1e-6 absolute (the sweep
// readbacks' rule; equal infinities match).
bool nearlyEqual(double a, double b);
} // namespace Production

#endif
