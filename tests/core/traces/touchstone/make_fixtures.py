#!/usr/bin/python3
# Writes the Touchstone fixtures of tst_tracefiles with scikit-rf, an implementation of the
# format independent of ours, and the values scikit-rf reads back from each file. Run once by
# hand (Debian python3-scikit-rf); the tests read the committed files and need no Python.
import numpy as np
import skrf

points = 5
rng = np.random.default_rng(20261219)


def two_port(unit, start, stop):
    frequency = skrf.Frequency(start, stop, points, unit=unit)
    s = np.empty((points, 2, 2), dtype=complex)
    for i in range(points):
        # Asymmetric on purpose: S21 and S12 differ, so a swap shows.
        s[i, 0, 0] = complex(0.5 - 0.05 * i, 0.1 + 0.02 * i)
        s[i, 1, 0] = 0.9 * np.exp(-1j * (0.3 + 0.7 * i))
        s[i, 0, 1] = 0.01 * (i + 1) * np.exp(1j * (2.0 - 0.4 * i))
        s[i, 1, 1] = complex(-0.2 + 0.03 * i, -0.3) * rng.uniform(0.5, 1.0)
    return skrf.Network(frequency=frequency, s=s, z0=50)


def write(name, network, form):
    network.write_touchstone(filename=name, form=form, skrf_comment=False)
    read = skrf.Network(name + '.s%dp' % network.nports)
    with open(name + '.expected', 'w') as out:
        out.write('# frequency_hz S11 re im, S21 re im, S12 re im, S22 re im, as scikit-rf reads the file\n')
        for i, f in enumerate(read.f):
            s = read.s[i]
            values = [f] + [v for c in (s[0, 0], s[1, 0], s[0, 1], s[1, 1]) for v in (c.real, c.imag)]
            out.write(' '.join('%.17g' % v for v in values) + '\n')


write('ri_ghz', two_port('ghz', 1.0, 3.0), 'ri')
write('ma_mhz', two_port('mhz', 10.0, 250.0), 'ma')
write('db_hz', two_port('hz', 1000.0, 5000.0), 'db')
write('db_khz', two_port('khz', 1.5, 7.5), 'db')

one = skrf.Network(frequency=skrf.Frequency(1, 2, 3, unit='ghz'), s=np.full((3, 1, 1), 0.5 + 0.1j), z0=50)
one.write_touchstone(filename='one_port', form='ri', skrf_comment=False)
