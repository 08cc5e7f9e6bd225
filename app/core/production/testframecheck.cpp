/*
 * Decides whether a trace frame was taken with the settings the PCBA test requires, and supplies a
 * tolerant comparison for doubles. pcbaFrameView unpacks the header's flag bits into a flat view,
 * and checkPcbaFrameHeader runs through all its checks without stopping at the first problem, so
 * one call reports every mismatch. An empty mismatch list means the frame is accepted, even if
 * there are warnings.
 */
#include "production/testdevicerecords.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Z38PcbaTest", text);
}

// Sixteen digits keep a small deviation visible: 6000000000.75 would read 6e+09 at six digits, the
// same as the expected value.
QString frequencyText(double hz)
{
    return QString::number(hz, 'g', 16);
}

// A difference of exactly 0.5 still passes. NaN needs its own test because any comparison with it
// is false.
bool offBy(double value, double expected)
{
    return !std::isfinite(value) || std::abs(value - expected) > 0.5;
}

} // namespace

PcbaFrameView pcbaFrameView(const TestFrameHeader &header)
{
    PcbaFrameView view;
    view.atomic = header.has(TestFrameHeader::Atomic);
    view.complete = header.has(TestFrameHeader::Complete);
    view.terminal = header.has(TestFrameHeader::Terminal);
    view.running = header.has(TestFrameHeader::Running);
    view.unlocked = header.has(TestFrameHeader::Unlocked);
    view.overload = header.has(TestFrameHeader::Overload);
    view.unleveled = header.has(TestFrameHeader::Unleveled);
    // Widened from quint8 to the type of the expected value it is compared with.
    view.sweepType = header.sweepType;
    view.pointCount = header.pointCount;
    view.traceMask = header.traceMask;
    view.averageTarget = header.averageTarget;
    view.averageLevel = header.averageLevel;
    view.startHz = header.startHz;
    view.stopHz = header.stopHz;
    view.ifbwHz = header.ifbwHz;
    return view;
}

FrameHeaderFindings checkPcbaFrameHeader(const PcbaFrameView &frame, quint32 expectedMask,
                                         quint32 expectedSweepType)
{
    // These must agree with PcbaPointCount and pcbaFrequencyGrid; otherwise a frame accepted here
    // would be refused when its items are judged.
    constexpr quint32 Points = 1001;
    constexpr quint32 AverageTarget = 1;
    constexpr double StartHz = 100000.0;
    constexpr double StopHz = 6e9;
    constexpr double IfbwHz = 10000.0;

    FrameHeaderFindings found;
    // A reference, so each message lands in the findings returned at the end.
    QStringList &m = found.mismatches;
    if (!frame.atomic)
        m << tr("Missing Atomic");
    if (!frame.complete)
        m << tr("Missing Complete");
    if (!frame.terminal)
        m << tr("Missing Terminal");
    if (frame.running)
        m << QStringLiteral("Running=true");
    // The one condition that only warns; every other check adds a mismatch.
    if (frame.unlocked)
        found.warnings << tr("PLL was not locked during the measurement; the result is for reference only");
    if (frame.overload)
        m << tr("Input overload");
    if (frame.unleveled)
        m << tr("Output level is not stable");
    if (frame.sweepType != expectedSweepType)
        m << tr("Sweep type=%1, expected %2").arg(frame.sweepType).arg(expectedSweepType);
    if (frame.pointCount != Points)
        m << tr("Point count=%1, expected %2").arg(frame.pointCount).arg(Points);
    // Needs an exact match, so extra traces are refused as well as missing ones. The default mask
    // 15 is all four trace bits and prints as 0xf.
    if (frame.traceMask != expectedMask)
        m << tr("S-parameter mask=0x%1, expected 0x%2").arg(frame.traceMask, 0, 16).arg(expectedMask, 0, 16);
    if (frame.averageTarget != AverageTarget)
        m << tr("Average target=%1, expected %2").arg(frame.averageTarget).arg(AverageTarget);
    // Measured against the frame's own target, not the constant: a target of 4 at level 2 yields
    // both this message and the one above.
    if (frame.averageLevel < frame.averageTarget)
        m << tr("Average level=%1 has not reached target %2")
                 .arg(frame.averageLevel)
                 .arg(frame.averageTarget);
    if (offBy(frame.startHz, StartHz))
        m << tr("Start frequency=%1 Hz, expected %2")
                 .arg(frequencyText(frame.startHz), frequencyText(StartHz));
    if (offBy(frame.stopHz, StopHz))
        m << tr("Stop frequency=%1 Hz, expected %2").arg(frequencyText(frame.stopHz), frequencyText(StopHz));
    if (offBy(frame.ifbwHz, IfbwHz))
        m << tr("IFBW=%1 Hz, expected %2").arg(frequencyText(frame.ifbwHz), frequencyText(IfbwHz));
    return found;
}

bool Production::nearlyEqual(double a, double b)
{
    // Needed for equal infinities, whose difference is NaN and would fail the test below.
    if (a == b)
        return true;
    // The floor of 1.0 keeps the tolerance usable near zero: 0 and 5e-7 count as equal. Near 6e9
    // the tolerance grows to about 6000.
    const double scale = std::max({1.0, std::abs(a), std::abs(b)});
    return std::abs(a - b) <= 1e-6 * scale;
}
