/*
 * Takes one sweep straight from the analyser on the worker's session while the normal acquisition
 * is held, and supplies the profile for sweeping the filter band. The queued task notes the last
 * sweep number, starts a single sweep and polls until a newer finished frame can be copied out,
 * while the caller blocks on the future.
 */
#include "heldsweep.h"

#include <QDeadlineTimer>
#include <QThread>
#include <halyard/halyard.h>

HeldSweep sweepWhileHeld(VnaAsyncConfigurator &cfg, quint32 points, int waitMs, AfterHeldSweep after)
{
    cfg.holdAcquisition();
    auto queued = cfg.enqueueTask([points, waitMs, after](vna_device *device) {
        HeldSweep out;
        vna_trace_frame probe{};
        // Stays 0 when no frame can be read, so a first sweep numbered 1 still counts as newer.
        uint64_t before = 0;
        if (vna_query_trace_frame(device, &probe) == VNA_OK)
            before = probe.physical_sweep;
        vna_release_trace_frame(&probe);
        if (vna_set_singlesweep(device, true) != VNA_OK || vna_start(device) != VNA_OK)
            return out;
        const QDeadlineTimer deadline(waitMs);
        while (!deadline.hasExpired()) {
            vna_trace_frame frame{};
            // A finished frame left from an earlier sweep also has the complete flag, so the sweep
            // number must have risen too. Both traces are checked because the copy below reads
            // them.
            const bool done = vna_query_trace_frame(device, &frame) == VNA_OK &&
                              (frame.flags & VNA_FRAME_COMPLETE) && frame.point_count == points &&
                              frame.physical_sweep > before && !(frame.flags & VNA_FRAME_RUNNING) &&
                              frame.real[0] && frame.real[1];
            if (done) {
                out.stage = frame.data_stage;
                for (uint32_t i = 0; i < frame.point_count; ++i) {
                    out.x << frame.x[i];
                    out.s11 << std::complex<double>(frame.real[0][i], frame.imag[0][i]);
                    out.s21 << std::complex<double>(frame.real[1][i], frame.imag[1][i]);
                }
            }
            // Comes after the copy, since x, real and imag point into the frame.
            vna_release_trace_frame(&frame);
            if (done)
                break;
            QThread::msleep(5);
        }
        if (after == AfterHeldSweep::Continue) {
            vna_set_singlesweep(device, false);
            vna_start(device);
        }
        return out;
    });
    // A refused task gives an empty result, and its future is not touched.
    HeldSweep result = queued.second ? queued.first.get() : HeldSweep();
    cfg.releaseAcquisition();
    return result;
}

VnaAsyncConfigurator::FreqSweepProfile filterBandSweep(double levelDbm)
{
    VnaAsyncConfigurator::FreqSweepProfile p;
    p.startFreq = 100e6;
    p.stopFreq = 5e9;
    p.points = 101;
    p.powerLevel = levelDbm;
    p.ifbw = 10e3;
    p.sParams = 15;
    return p;
}
