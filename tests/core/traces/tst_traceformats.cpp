/*
 * Checks how S-parameter samples become displayed trace values, and how the trace manager scales,
 * labels, restricts and searches the formats they are shown in. Tests come in two layers: the
 * static functions of TraceManager, TraceFormats and TraceLabels are called directly with
 * hand-made samples, while scaling and peak tests add a live trace to a local manager, feed it a
 * frame and then query it. The order add, feed, query matters there, because autoscale and peak
 * search work on the data fed before them. Expected numbers are mostly literals or formulas
 * written out here, so a change to the format table does not silently change what is expected.
 * Nearly all tests are independent, but conversions are kept between calls, and the sweep tests
 * therefore choose their grids so that rows cannot meet each other's results.
 */
#include "traces/localquadratic.h"
#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"
#include "tracetestsupport.h"

#include <QHash>
#include <QMetaEnum>
#include <QSet>
#include <QTest>
#include <cmath>
#include <complex>
#include <functional>

using namespace TraceTest;
using TM = TraceManager;

namespace {

// The tolerance is relative to b once |b| exceeds 1 and absolute below that, so the expected value
// belongs in b. With 1e-7, an expected -400 may be off by 4e-5 and an expected 0.3 by 1e-7. A NaN
// on either side makes the comparison false.
bool near(double a, double b, double tolerance)
{
    return std::abs(a - b) <= tolerance * std::max(1.0, std::abs(b));
}

// Takes x, re and im out of a generated frame and leaves magnitudeSquared empty, so a conversion
// has to work from re and im. The frame is built for S11 whatever parameter the caller converts
// for later, as the samples themselves carry no parameter.
TraceSamples samplesOf(const QVector<double> &x, const Sample &sample)
{
    const TraceFrame f = frame(SParam::S11, x, sample);
    TraceSamples s;
    s.x = f.x;
    s.re = f.re;
    s.im = f.im;
    return s;
}

} // namespace

// QtTest runs the private slots as tests; a slot with a matching _data slot runs once per row,
// with the columns fetched by name and type. A column name or type changed in one of the pair has
// to change in the other too, since the mismatch shows up only at run time.
class TraceFormatsTest : public QObject
{
    Q_OBJECT

private slots:
    // Formats appear as plain numbers here, so a renumbered enum fails these rows instead of
    // following along.
    void formatsConvertKnownSamples_data()
    {
        QTest::addColumn<int>("sParam");
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("re");
        QTest::addColumn<double>("im");
        QTest::addColumn<double>("magnitudeSquared"); // negative: none
        QTest::addColumn<double>("expected");
        const int s11 = int(SParam::S11);
        const int s21 = int(SParam::S21);
        // An amplitude of 0.5 is about -6.02 dB. Return loss on a reflection is the same figure
        // with its sign turned.
        const double halfDb = 20 * std::log10(0.5);
        QTest::newRow("0 magnitude dB") << s11 << 0 << 0.5 << 0.0 << -1.0 << -6.020599913279624;
        // Zero magnitude has no logarithm; it is raised to 1e-20 first, and 20 * log10(1e-20) is
        // -400.
        QTest::newRow("0 zero floors at -400") << s21 << 0 << 0.0 << 0.0 << -1.0 << -400.0;
        QTest::newRow("1 linear") << s21 << 1 << 0.3 << 0.4 << -1.0 << 0.5;
        QTest::newRow("2 phase deg") << s21 << 2 << 0.0 << 0.5 << -1.0 << 90.0;
        QTest::newRow("3 phase rad") << s21 << 3 << 0.0 << -0.5 << -1.0 << -M_PI / 2;
        // With one sample there is nothing to unwrap, so the result is the plain angle: the point
        // lies 0.0002 rad, or 0.01146 degrees, short of -180.
        QTest::newRow("4 unwrapped phase") << s21 << 4 << -0.5 << -0.0001 << -1.0 << -179.98854;
        QTest::newRow("5 real") << s21 << 5 << 0.3 << 0.4 << -1.0 << 0.3;
        QTest::newRow("6 imaginary") << s21 << 6 << 0.3 << 0.4 << -1.0 << 0.4;
        // (1 + 0.5) / (1 - 0.5) = 3.
        QTest::newRow("7 SWR of 0.5") << s11 << 7 << 0.5 << 0.0 << -1.0 << 3.0;
        // A reflection of exactly 1 would divide by zero. It is held at 0.999999, which gives
        // 1.999999 / 0.000001, close to two million. The row uses S22 so that a second reflection
        // parameter is covered.
        QTest::newRow("7 SWR of total reflection") << s22() << 7 << 0.0 << 1.0 << -1.0 << 1.999999 / 0.000001;
        // SWR has no meaning on a transmission, so the same sample that gives 3 on S11 gives its
        // level in dB on S21.
        QTest::newRow("7 SWR on transmission is dB") << s21 << 7 << 0.5 << 0.0 << -1.0 << halfDb;
        QTest::newRow("8 return loss") << s11 << 8 << 0.5 << 0.0 << -1.0 << -halfDb;
        QTest::newRow("8 return loss on transmission") << s21 << 8 << 0.5 << 0.0 << -1.0 << halfDb;
        // The Smith, polar and time-domain formats have no per-sample formula of their own in this
        // conversion; they yield the magnitude in dB.
        for (int f = 9; f <= 18; ++f)
            QTest::newRow(qPrintable(QStringLiteral("%1 shows dB").arg(f)))
                << s11 << f << 0.0 << 0.5 << -1.0 << halfDb;
        // re and im say 0 dB here while |S|^2 says 10 * log10(0.25) = -6.02 dB, so the row shows
        // which source was used. The linear row takes the root of 0.25 for the same reason.
        QTest::newRow("0 from |S|^2") << s11 << 0 << 1.0 << 0.0 << 0.25 << halfDb;
        QTest::newRow("1 from |S|^2") << s11 << 1 << 1.0 << 0.0 << 0.25 << 0.5;
        QTest::newRow("8 from |S|^2") << s11 << 8 << 1.0 << 0.0 << 0.25 << -halfDb;
        // The SWR comes from re alone: 1.2 / 0.8 = 1.5. Taken from |S|^2 the magnitude would be
        // 0.5 and the result 3.
        QTest::newRow("7 SWR ignores |S|^2") << s11 << 7 << 0.2 << 0.0 << 0.25 << 1.5;
        QTest::newRow("2 phase ignores |S|^2") << s11 << 2 << -1.0 << 0.0 << 0.25 << 180.0;
        // The -0.0001 is a real stored value, unlike the -1 of the other rows, which leaves the
        // vector empty. An unusable power has to give way to re and im, hence the -6.02 dB of 0.5.
        QTest::newRow("0 negative |S|^2 falls back") << s11 << 0 << 0.5 << 0.0 << -0.0001 << halfDb;
    }

    void formatsConvertKnownSamples()
    {
        QFETCH(int, sParam);
        QFETCH(int, format);
        QFETCH(double, re);
        QFETCH(double, im);
        QFETCH(double, magnitudeSquared);
        QFETCH(double, expected);
        TraceSamples s;
        s.x = {1e9};
        s.re = {re};
        s.im = {im};
        // The exact comparison holds because the row and this test use the same literal, so both
        // are the same double.
        if (magnitudeSquared >= 0 || magnitudeSquared == -0.0001)
            s.magnitudeSquared = {magnitudeSquared};
        QVector<double> values;
        // The fourth argument is true throughout this test; with false, group delay is refused, as
        // other tests here show.
        QVERIFY(TM::convertSamplesToFormat(&s, SParam(sParam), TM::TraceDataFormat(format), true, values));
        QCOMPARE(values.size(), 1);
        // On failure the value is printed with 17 digits, enough to identify the double exactly.
        QVERIFY2(near(values.first(), expected, 1e-7), qPrintable(QString::number(values.first(), 'g', 17)));
    }

    // Every format of the table converts by its own formula. The expected values are written here
    // from the formulas, format by format; a format added to the table without one fails here by
    // its caption, instead of drawing the magnitude in dB.
    void everyFormatConvertsByItsOwnFormula_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("sParam");
        // Rows are made from the table's count, so a format added there gets its two rows without
        // an edit here. Both parameters are needed because SWR and return loss depend on whether
        // the trace is a reflection.
        for (int f = 0; f < TraceFormats::Count; ++f)
            for (const SParam s : {SParam::S11, SParam::S21})
                QTest::addRow("%d %s %s", f, qPrintable(TraceLabels::formatName(f)),
                              s == SParam::S11 ? "S11" : "S21")
                    << f << int(s);
    }

    void everyFormatConvertsByItsOwnFormula()
    {
        QFETCH(int, format);
        QFETCH(int, sParam);
        const bool reflection = SParam(sParam) == SParam::S11;
        // Five points of a 1 ns line whose phase passes -180 degrees between the third and fourth
        // point; a total reflection and a magnitude below the dB floor among them.
        const double delay = 1e-9;
        // The line turns 360 degrees per GHz, so 0.3 GHz between points is 108 degrees, below the
        // 180 at which unwrapping becomes ambiguous. The first point, at 1.1 GHz, has turned 396
        // degrees, which reads as -36.
        const QVector<double> x{1.1e9, 1.4e9, 1.7e9, 2.0e9, 2.3e9};
        // The 1.0 reaches the SWR limit and the 1e-25 lies below the 1e-20 floor, so the last
        // point must read -400 dB and not -500.
        const QVector<double> magnitude{0.5, 0.2, 1.0, 0.9, 1e-25};
        TraceSamples s;
        s.x = x;
        for (int i = 0; i < x.size(); ++i) {
            const std::complex<double> v = std::polar(magnitude[i], -2 * M_PI * delay * x[i]);
            s.re << v.real();
            s.im << v.imag();
        }
        using Point = std::function<double(double re, double im)>;
        // Kept as a lambda of its own because the SWR and return loss formulas below call it for
        // transmissions.
        const auto db = [](double re, double im) {
            return 20 * std::log10(std::max(std::hypot(re, im), 1e-20));
        };
        const Point degrees = [](double re, double im) { return std::atan2(im, re) * 57.29577951308232; };
        // Captures by reference, which holds because the function objects are used only within
        // this test function.
        const Point swr = [&](double re, double im) {
            if (!reflection)
                return db(re, im);
            // At magnitude 1.0 the cap gives 1.999999 / 0.000001. With it in place 1 - gamma is at
            // least about 1e-6, so the 1e-12 below does not take effect.
            const double gamma = std::min(std::hypot(re, im), 0.999999);
            return (1 + gamma) / std::max(1 - gamma, 1e-12);
        };
        const Point returnLoss = [&](double re, double im) { return reflection ? -db(re, im) : db(re, im); };
        // Formats whose value depends on one sample alone. Unwrapped phase and group delay are
        // left out because they need neighbouring points, and each has a branch of its own below.
        // A new format has to be entered here or get such a branch.
        const QHash<int, Point> pointwise{
            {TM::FormatMagnitudeDb, db},
            {TM::FormatMagnitudeLinear, [](double re, double im) { return std::hypot(re, im); }},
            {TM::FormatPhaseDeg, degrees},
            {TM::FormatPhaseRad, [](double re, double im) { return std::atan2(im, re); }},
            {TM::FormatReal, [](double re, double) { return re; }},
            {TM::FormatImaginary, [](double, double im) { return im; }},
            {TM::FormatSWR, swr},
            {TM::FormatReturnLoss, returnLoss},
            {TM::FormatSmithImpedanceRj, db},
            {TM::FormatSmithAdmittanceGjB, db},
            {TM::FormatSmithLinPhase, db},
            {TM::FormatSmithLogPhase, db},
            {TM::FormatSmithRealImg, db},
            {TM::FormatPolarChart, db},
            {TM::FormatTdrImpulseDb, db},
            {TM::FormatTdrImpulseLinear, db},
            {TM::FormatTdrStep, db},
            {TM::FormatTdrImpedance, db},
        };
        QVector<double> expected;
        // A format found in neither place ends in QFAIL, which returns from the test before
        // anything is compared.
        if (pointwise.contains(format)) {
            for (int i = 0; i < x.size(); ++i)
                expected << pointwise.value(format)(s.re[i], s.im[i]);
        } else if (format == TM::FormatUnwrappedPhase) {
            // -36 degrees, then 108 degrees further down per point, unwrapped through -180.
            expected = {-36.0, -144.0, -252.0, -360.0, -468.0};
        } else if (format == TM::FormatGroupDelay) {
            // Group delay is expressed in nanoseconds, so a 1e-9 s line reads 1.0 at all five
            // points, the two at the ends and the one with magnitude 1e-25 included.
            expected = QVector<double>(x.size(), delay * 1e9);
        } else {
            QFAIL(qPrintable(
                QStringLiteral("no formula for the format \"%1\"").arg(TraceLabels::formatName(format))));
        }
        QVector<double> values;
        QVERIFY(TM::convertSamplesToFormat(&s, SParam(sParam), TM::TraceDataFormat(format), true, values));
        // Sizes come first, since the loop below indexes expected with positions taken from
        // values.
        QCOMPARE(values.size(), expected.size());
        for (int i = 0; i < values.size(); ++i)
            QVERIFY2(near(values[i], expected[i], 1e-9),
                     qPrintable(QStringLiteral("point %1: %2, expected %3")
                                    .arg(i)
                                    .arg(values[i], 0, 'g', 17)
                                    .arg(expected[i], 0, 'g', 17)));
    }

    // A conversion is kept for the next plot that asks; one sample set asked in turn for other
    // formats, another S-parameter, with |S|^2 added, or after a write in place must never get
    // an earlier answer.
    void keptConversionsFollowTheirRequest()
    {
        TraceSamples s;
        s.x = {1e9, 2e9};
        s.re = {0.5, 0.5};
        s.im = {0.0, 0.0};
        const double halfDb = 20 * std::log10(0.5);
        // Reduces a conversion to its first value. A refused conversion or an empty result gives
        // NaN, which cannot match the finite numbers expected below.
        const auto first = [&s](SParam sParam, int format) {
            QVector<double> values;
            return TM::convertSamplesToFormat(&s, sParam, TM::TraceDataFormat(format), true, values)
                       ? values.value(0, qQNaN())
                       : qQNaN();
        };
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeDb), halfDb);
        // The same request again, so that an answer kept from the first call is exercised as well
        // as a fresh one.
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeDb), halfDb);
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeLinear), 0.5);
        // The next two requests differ only in the S-parameter: 3.0 as the SWR of a reflection,
        // about -6.02 dB on a transmission. A result kept by format alone would be wrong for the
        // second.
        QCOMPARE(first(SParam::S11, TM::FormatSWR), 3.0);
        QCOMPARE(first(SParam::S21, TM::FormatSWR), halfDb);
        QCOMPARE(first(SParam::S11, TM::FormatReturnLoss), -halfDb);
        // re and im stay as they were, so only the added |S|^2 separates this request from the
        // first one; 0.01 is -20 dB where 0.5 was -6.02.
        s.magnitudeSquared = {0.01, 0.01};
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeDb), -20.0);
        // When the vector's storage is not shared, this write changes the value without changing
        // its address or size. Recognising samples by pointer and length alone would then return
        // the old -6.02 dB instead of 0 dB.
        s.re[0] = 1.0; // written in place
        s.magnitudeSquared.clear();
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeDb), 0.0);
        QVector<double> values;
        // Refusal has to hold before and after a permitted conversion of the same samples, so a
        // kept group delay must not answer a request that does not allow it.
        QVERIFY(!TM::convertSamplesToFormat(&s, SParam::S11, TM::FormatGroupDelay, false, values));
        QVERIFY(TM::convertSamplesToFormat(&s, SParam::S11, TM::FormatGroupDelay, true, values));
        QVERIFY(!TM::convertSamplesToFormat(&s, SParam::S11, TM::FormatGroupDelay, false, values));
        // The permitted call had filled this vector; a refusal empties it, so the caller is not
        // left with values of an earlier request.
        QVERIFY(values.isEmpty());
    }

    // A sweep in progress is converted again and again as points arrive; whatever the kept
    // conversions, each request gets what a conversion of its samples alone gives.
    void sweepInProgressConvertsAsAWhole_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("sParam");
        QTest::addColumn<int>("step");
        const struct
        {
            // The choice covers pointwise formats and two that look at neighbouring points. SWR is
            // paired with S11, as on S21 it would only repeat the dB conversion.
            TM::TraceDataFormat format;
            SParam sParam;
        } formats[] = {{TM::FormatMagnitudeDb, SParam::S21},   {TM::FormatMagnitudeLinear, SParam::S21},
                       {TM::FormatPhaseDeg, SParam::S21},      {TM::FormatSWR, SParam::S11},
                       {TM::FormatReal, SParam::S21},          {TM::FormatGroupDelay, SParam::S21},
                       {TM::FormatUnwrappedPhase, SParam::S21}};
        // The position in this list is the step number that the test function branches on, so the
        // order here and the branches there belong together.
        const char *steps[] = {"more points arrive", "the next sweep overwrites the first points",
                               "one point changes",  "the point count changes",
                               "|S|^2 comes along",  "the grid moves"};
        for (const auto &f : formats)
            for (int step = 0; step < int(sizeof steps / sizeof *steps); ++step)
                QTest::newRow(qPrintable(TraceLabels::formatName(f.format) + QStringLiteral(", ") +
                                         QLatin1String(steps[step])))
                    << int(f.format) << int(f.sParam) << step;
    }

    void sweepInProgressConvertsAsAWhole()
    {
        QFETCH(int, format);
        QFETCH(int, sParam);
        QFETCH(int, step);
        // `received` points of sweep `sweep` on a grid of `points` from `start`; the rest unmeasured.
        const auto sweepOf = [](int points, double start, int received, int sweep, bool withM2) {
            TraceSamples s;
            for (int i = 0; i < points; ++i) {
                s.x << start + 1e6 * i;
                // For sweep 1 the magnitude swings between 0.2 and 0.6, and for sweep 3 between
                // 0.4 and 0.8. It stays clear of both the dB floor and the SWR cap, so each
                // measured point has a distinct, ordinary value.
                const double a = 0.3 + 0.1 * sweep + 0.2 * std::sin(i * 0.05);
                // The phase falls by 0.07 rad, about 4 degrees, per point. Unwrapping is
                // unambiguous, and 301 points make more than three full turns, so several wraps
                // occur.
                const double phase = -0.07 * i - 0.3 * sweep;
                // NaN marks a point not yet measured. x is filled for the whole grid from the
                // start, so frames of the same sweep differ in values and not in length.
                s.re << (i < received ? a * std::cos(phase) : qQNaN());
                s.im << (i < received ? a * std::sin(phase) : qQNaN());
                if (withM2)
                    s.magnitudeSquared << (i < received ? a * a : qQNaN());
            }
            return s;
        };
        // The step is below 16, so format * 16 + step is different for each row. Format 7 with
        // step 2 gives 114 and starts at 1.000114 GHz. A conversion kept from another row
        // therefore has another grid and cannot hide a wrong result.
        const double start = 1e9 + 1e3 * (format * 16 + step); // a grid of this row alone
        // The state converted first, with 100 of 301 points measured. For step 0 the later state
        // continues the same sweep up to point 250.
        TraceSamples earlier = sweepOf(301, start, 100, 1, false);
        TraceSamples later = sweepOf(301, start, 250, 1, false);
        // Points 0 to 39 now hold values of sweep 2, while 40 to 99, measured in the earlier
        // state, are NaN again. Reusing anything from the earlier result shows in either range.
        if (step == 1)
            later = sweepOf(301, start, 40, 2, false);
        else if (step == 2) {
            // Equal to the earlier samples except at point 50, in the middle of the measured
            // range. Comparing just the ends or the number of measured points would miss it.
            // Formats that use neighbours change around that point as well.
            later = sweepOf(301, start, 100, 1, false);
            later.re[50] = 0.25;
            later.im[50] = 0.125;
        } else if (step == 3)
            later = sweepOf(201, start, 150, 1, false);
        else if (step == 4)
            later = sweepOf(301, start, 250, 1, true);
        else if (step == 5)
            later = sweepOf(301, start + 5e5, 250, 1, false);
        // A plain copy of a QVector shares its storage, so the converter could recognise the
        // samples by address. Building each vector from iterators allocates new storage, and the
        // converter meets equal values at another place.
        const auto deepCopy = [](const TraceSamples &s) {
            TraceSamples c;
            c.x = QVector<double>(s.x.constBegin(), s.x.constEnd());
            c.re = QVector<double>(s.re.constBegin(), s.re.constEnd());
            c.im = QVector<double>(s.im.constBegin(), s.im.constEnd());
            c.magnitudeSquared =
                QVector<double>(s.magnitudeSquared.constBegin(), s.magnitudeSquared.constEnd());
            return c;
        };
        const auto convert = [&](const TraceSamples &s, QVector<double> *values) {
            return TM::convertSamplesToFormat(&s, SParam(sParam), TM::TraceDataFormat(format), true, *values);
        };
        // The reference: the later samples after a conversion on another grid, which cannot serve.
        QVector<double> expected;
        QVector<double> values;
        // A complete sweep 0.7 GHz away, far outside the 300 MHz that the row's own grid spans.
        const TraceSamples elsewhere = sweepOf(301, start + 7e8, 301, 3, false);
        QVERIFY(convert(elsewhere, &values));
        const TraceSamples alone = deepCopy(later);
        QVERIFY(convert(alone, &expected));
        // The same samples right after the earlier ones, which are converted whole (the last
        // conversion of this kind is again the one on the other grid).
        QVERIFY(convert(elsewhere, &values));
        // Order matters: the earlier state has to be the last conversion before the later samples,
        // because that is when a kept result could be wrongly carried over.
        QVERIFY(convert(earlier, &values));
        const TraceSamples afterEarlier = deepCopy(later);
        QVERIFY(convert(afterEarlier, &values));
        QCOMPARE(values.size(), expected.size());
        // No tolerance: the result must be the same double as the one converted alone. NaN is
        // unequal to itself, so unmeasured points need the second condition.
        for (int i = 0; i < values.size(); ++i)
            QVERIFY2(values[i] == expected[i] || (std::isnan(values[i]) && std::isnan(expected[i])),
                     qPrintable(QStringLiteral("point %1: %2, expected %3")
                                    .arg(i)
                                    .arg(values[i], 0, 'g', 17)
                                    .arg(expected[i], 0, 'g', 17)));
    }

    void groupDelay_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("delay");
        // The 5 MHz spacing turns the phase by 1.8 degrees per point at 1 ns and by 8.1 degrees at
        // 4.5 ns, both far from the 180 at which unwrapping fails.
        QTest::newRow("1 ns line, 201 points") << 201 << 1e-9;
        QTest::newRow("4.5 ns line, 51 points") << 51 << 4.5e-9;
        QTest::newRow("too few points") << 4 << 1e-9;
    }

    void groupDelay()
    {
        QFETCH(int, points);
        QFETCH(double, delay);
        const QVector<double> x = grid(1e9, 5e6, points);
        // The magnitude is constant at 0.9, so the phase slope is all that varies with frequency:
        // -2 * pi * delay per hertz, whose negative over 2 * pi is the delay.
        const TraceSamples s =
            samplesOf(x, [delay](int, double f) { return std::polar(0.9, -2 * M_PI * delay * f); });
        QVector<double> values;
        // Too few points is not a refusal. The call succeeds and returns one value per point, all
        // of them NaN.
        QVERIFY(TM::convertSamplesToFormat(&s, SParam::S21, TM::FormatGroupDelay, true, values));
        QCOMPARE(values.size(), points);
        for (const double v : values) {
            // Five points is the smallest count that gives a delay; the row with four has to come
            // out as NaN throughout.
            if (points < 5)
                QVERIFY(std::isnan(v));
            else
                QVERIFY2(near(v, delay * 1e9, 1e-6), qPrintable(QString::number(v)));
        }
        // The same samples with the flag off are refused, which differs from the NaN result above:
        // false here, true there.
        QVERIFY(!TM::convertSamplesToFormat(&s, SParam::S21, TM::FormatGroupDelay, false, values));
    }

    void smoothingWindowAndPhaseWrap()
    {
        // 201 points at 1.5 % give a three-point window: a single spike of 3 averages to 1.
        QVector<double> spike(201, 0.0);
        // The window around 99 and the one around 100 both contain the spike, (0 + 0 + 3) / 3 = 1,
        // while the one around 98 ends at 99 and stays 0. That pins the window at three points.
        spike[100] = 3.0;
        QVector<double> smoothed = TM::smoothForDisplay(TM::FormatMagnitudeDb, spike, 1.5, false);
        QCOMPARE(smoothed.at(99), 1.0);
        QCOMPARE(smoothed.at(100), 1.0);
        QCOMPARE(smoothed.at(98), 0.0);
        // Twice spreads it over five points.
        smoothed = TM::smoothForDisplay(TM::FormatMagnitudeDb, spike, 1.5, true);
        // The second pass averages the 0, 0 and 1 at points 97 to 99, so point 98 is no longer
        // zero.
        QVERIFY(smoothed.at(98) > 0.0);
        // NaN is kept in place and never averaged across.
        QVector<double> gap{1, 1, qQNaN(), 5, 5};
        // Point 1 stays 1 and point 3 stays 5 because the averages stop at the gap. Mixing the two
        // sides would pull both values towards 3.
        smoothed = TM::smoothForDisplay(TM::FormatMagnitudeLinear, gap, 25, false);
        QVERIFY(std::isnan(smoothed.at(2)));
        QCOMPARE(smoothed.at(1), 1.0);
        QCOMPARE(smoothed.at(3), 5.0);
        // Smith formats are never smoothed.
        QCOMPARE(TM::smoothForDisplay(TM::FormatSmithRealImg, spike, 1.5, false), spike);

        QVector<double> phase;
        // 179 and -179 degrees are 2 degrees apart on the circle but 358 as numbers. Averaged as
        // they stand, 179, 179 and -179 give 59.7. Seen as 179, 179 and 181 they give 179.7.
        for (int i = 0; i < 10; ++i)
            phase.append(i < 5 ? 179.0 : -179.0);
        smoothed = TM::smoothForDisplay(TM::FormatPhaseDeg, phase, 25, false);
        for (const double v : smoothed) {
            // Averages may pass 180 on the way, such as 180.3, and must be brought back into the
            // -180 to 180 range.
            QVERIFY(v >= -180.0 && v <= 180.0);
            QVERIFY2(std::abs(std::abs(v) - 179.0) <= 2.0, qPrintable(QString::number(v)));
        }
    }

    void autoscale()
    {
        TM m;
        const int flat = addLive(m, SParam::S11, TM::FormatMagnitudeLinear);
        feed(m, SParam::S11, grid(1, 1, 10), [](int, double) { return std::complex<double>(0.5, 0); });
        // Moves the scale off its default first, so the 0.1 expected below can only come from the
        // autoscale call.
        QVERIFY(m.setScale(flat, 0.7));
        QVERIFY(m.autoscaleTrace(flat));
        // A flat trace has no span to derive a step from. It ends on level 1.0 and 0.1 per
        // division, the same pair the linear format brings when it is chosen.
        QCOMPARE(m.refLevel(flat), 1.0);
        QCOMPARE(m.scale(flat), 0.1);

        TM swr;
        const int id = addLive(swr, SParam::S11, TM::FormatSWR);
        // |Γ| from 0 (SWR 1) to 1/3 (SWR 2).
        feed(swr, SParam::S11, grid(1, 1, 11),
             [](int i, double) { return std::complex<double>(i / 30.0, 0); });
        QVERIFY(swr.autoscaleTrace(id));
        // span 1 over at most 90 % of 10 divisions: 0.111 rounds up to the 1-2-5 step 0.2; the
        // reference line at the bottom lands on a whole division below the data.
        QVERIFY(near(swr.scale(id), 0.2, 1e-12));
        QVERIFY(near(swr.refLevel(id), 0.6, 1e-12));
    }

    // Autoscale picks the scale steps the scale uses everywhere (1, 2, 5 per division), never a
    // figure such as 10.95 dB/div, and the trace still fits between the top and the bottom line.
    // The reference line (here at the bottom) goes on a whole division when the trace still fits,
    // touching a line included.
    void autoscaleUsesOneTwoFiveSteps_data()
    {
        QTest::addColumn<double>("lowDb");
        QTest::addColumn<double>("highDb");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("level");
        // At most nine of the ten divisions may be filled: 87.6 / 9 = 9.73 rounds up to 10. From
        // -90 the display reaches +10.
        QTest::newRow("87.6 dB span") << -87.6 << 0.0 << 10.0 << -90.0;
        QTest::newRow("60 dB span") << -60.0 << 0.0 << 10.0 << -80.0;
        // 95 dB would fit into ten divisions of 10 dB but not into nine, as 95 / 9 = 10.56, so the
        // step goes up to 20.
        QTest::newRow("needs two") << -95.0 << 0.0 << 20.0 << -140.0;
        QTest::newRow("needs five") << -30.0 << 0.0 << 5.0 << -40.0;
        QTest::newRow("fine") << -1.2 << -0.1 << 0.2 << -1.6;
        // 9 / 9 is exactly 1 and must not be pushed to 2 by rounding. The display runs from -10 to
        // 0, its top line on the highest value.
        QTest::newRow("exactly one, top line on the trace") << -9.0 << 0.0 << 1.0 << -10.0;
        QTest::newRow("top line on the trace") << -11.0 << -2.0 << 1.0 << -12.0;
        // The display runs from 10 to 110. The lowest value lies on the bottom line, which still
        // counts as fitting.
        QTest::newRow("bottom line on the trace") << 10.0 << 100.0 << 10.0 << 10.0;
    }

    void autoscaleUsesOneTwoFiveSteps()
    {
        QFETCH(double, lowDb);
        QFETCH(double, highDb);
        QFETCH(double, scale);
        QFETCH(double, level);
        TM m;
        const int id = addLive(m, SParam::S21, TM::FormatMagnitudeDb);
        feed(m, SParam::S21, grid(1e9, 1e7, 101), [&](int i, double) {
            // The level is linear in dB over the 101 points and is then turned into an amplitude,
            // so the first and last samples are exactly the two limits of the row.
            const double db = lowDb + (highDb - lowDb) * i / 100.0;
            return std::complex<double>(std::pow(10.0, db / 20.0), 0);
        });
        m.autoscaleTrace(id);
        QVERIFY2(near(m.scale(id), scale, 1e-9), qPrintable(QString::number(m.scale(id))));
        QVERIFY2(near(m.refLevel(id), level, 1e-9), qPrintable(QString::number(m.refLevel(id))));
        const TM::TraceInfo *t = m.findTrace(id);
        // The reference line sits p divisions above the bottom, leaving divisions - p above it.
        // Computing both edges this way keeps the check valid for any reference position.
        const double p = t->refPosDiv;
        const double top = m.refLevel(id) + (t->divisions - p) * m.scale(id);
        const double bottom = m.refLevel(id) - p * m.scale(id);
        // The 1e-9 allows for rounding where a data limit falls on a line, as in the last three
        // rows.
        QVERIFY2(top >= highDb - 1e-9 && bottom <= lowDb + 1e-9,
                 qPrintable(QStringLiteral("%1 .. %2").arg(bottom).arg(top)));
    }

    void defaultDisplayScale_data()
    {
        QTest::addColumn<int>("sParam");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("position");
        // Magnitude in dB has different defaults for reflections and transmissions: 5 dB per
        // division against 10, with the reference one division lower out of ten.
        QTest::newRow("S22") << int(SParam::S22) << 5.0 << 9.0;
        QTest::newRow("S21") << int(SParam::S21) << 10.0 << 10.0;
    }

    void defaultDisplayScale()
    {
        QFETCH(int, sParam);
        // The outputs start at values that differ from the results expected below, so an argument
        // the function leaves unwritten makes the test fail.
        double level = -1;
        double scale = 0;
        int divisions = 0;
        double position = 0;
        TM::defaultDisplayScale(SParam(sParam), TM::FormatMagnitudeDb, level, scale, divisions, position);
        QCOMPARE(level, 0.0);
        QCOMPARE(divisions, 10);
        // QTEST looks up the expected value in the current row by column name, which is why scale
        // and position have no QFETCH above.
        QTEST(scale, "scale");
        QTEST(position, "position");
    }

    // Every value of the enum has exactly its row, and every name a row gives is its alone.
    void formatTableWalksTheEnum()
    {
        const QMetaEnum values = QMetaEnum::fromType<TM::TraceDataFormat>();
        // Equal counts, together with a row found for each enum value, rule out both missing and
        // surplus rows.
        QCOMPARE(TraceFormats::Count, values.keyCount());
        // Names go into sets, where duplicates collapse. A set smaller than the number of names
        // given reveals two rows sharing one.
        QSet<QString> keys, captions, sceneKeys, limitKeys;
        QSet<int> menu;
        for (int i = 0; i < values.keyCount(); ++i) {
            const int value = values.value(i);
            const TraceFormats::Info *row = TraceFormats::find(value);
            QVERIFY2(row, values.key(i));
            QCOMPARE(int(row->format), value);
            QCOMPARE(QString::fromLatin1(row->key), QString::fromLatin1(values.key(i)));
            // Reset to a value outside the enum before each lookup, so a lookup that reports
            // success without writing its result is noticed.
            TM::TraceDataFormat back = TM::TraceDataFormat(-1);
            QVERIFY(TraceFormats::fromKey(QString::fromLatin1(row->key), &back));
            QCOMPARE(int(back), value);
            keys.insert(QString::fromLatin1(row->key));
            QVERIFY(row->caption && *row->caption);
            captions.insert(QString::fromUtf8(row->caption));
            QCOMPARE(TraceLabels::formatName(value), QString::fromUtf8(row->caption));
            // The scene key is optional. A row without one must not have a scene name either,
            // since nothing could lead back to it.
            if (row->sceneKey) {
                back = TM::TraceDataFormat(-1);
                QVERIFY(TraceFormats::fromSceneKey(QString::fromLatin1(row->sceneKey), &back));
                QCOMPARE(int(back), value);
                sceneKeys.insert(QString::fromLatin1(row->sceneKey));
            } else {
                QVERIFY2(!row->sceneName, row->key);
            }
            if (row->limitFileKey)
                limitKeys.insert(QString::fromLatin1(row->limitFileKey));
            // A position of 0 or less means the format has no place in the menu. Positions in use
            // must be unique, and time-domain formats may not have one.
            if (row->menuPosition > 0) {
                QVERIFY2(!menu.contains(row->menuPosition), row->key);
                menu.insert(row->menuPosition);
                QVERIFY2(row->family != TraceFormats::Family::TimeDomain, row->key);
            }
            // The predicates of the trace manager must agree with the table's columns for each
            // format, so that the two cannot drift apart.
            QCOMPARE(TM::isTdrFormat(value), row->family == TraceFormats::Family::TimeDomain);
            QCOMPARE(TM::isSmithFormat(value), row->family == TraceFormats::Family::Smith);
            QCOMPARE(TM::isDecibelFormat(value), row->decibel);
            QCOMPARE(TM::isReflectionOnlyFormat(value), row->reflectionOnly);
        }
        QCOMPARE(keys.size(), TraceFormats::Count);
        QCOMPARE(captions.size(), TraceFormats::Count);
        // Rows without a scene key hold a null pointer, which counts as false, so the count covers
        // exactly the rows that have one.
        QCOMPARE(sceneKeys.size(),
                 int(std::count_if(std::begin(TraceFormats::Table), std::end(TraceFormats::Table),
                                   [](const TraceFormats::Info &r) { return r.sceneKey; })));
        QCOMPARE(limitKeys.size(),
                 int(std::count_if(std::begin(TraceFormats::Table), std::end(TraceFormats::Table),
                                   [](const TraceFormats::Info &r) { return r.limitFileKey; })));
        // The nearest values on either side of the valid range have to give null, not a
        // neighbouring row.
        for (int outside : {-1, TraceFormats::Count})
            QVERIFY(!TraceFormats::find(outside));
    }

    // Keys match exactly: another case, a scoped name or a caption is no key.
    void formatKeysMatchExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("scene");
        // Stored keys are spelled like the enumerators, while scene keys are a separate set. Each
        // text is tried in both lookups, so a key accepted by the wrong one fails too.
        QTest::newRow("stored key") << "FormatSWR" << true << false;
        QTest::newRow("scene key") << "LogMag" << false << true;
        QTest::newRow("key of both") << "Real" << false << true;
        QTest::newRow("other case") << "formatswr" << false << false;
        QTest::newRow("scoped") << "TraceManager::FormatSWR" << false << false;
        QTest::newRow("caption") << "Mag (dB)" << false << false;
        QTest::newRow("padded") << " LogMag" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }

    void formatKeysMatchExactly()
    {
        QFETCH(QString, text);
        TM::TraceDataFormat format = TM::FormatGroupDelay;
        // Only the return values are checked here; the round trip from key to format is covered by
        // the walk through the table.
        QTEST(TraceFormats::fromKey(text, &format), "stored");
        QTEST(TraceFormats::fromSceneKey(text, &format), "scene");
    }

    void formatTexts_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // The expected texts fix the number of decimals and the unit: one decimal for dB and
        // degrees, two for SWR, three for the linear, real, imaginary, ohm, nanosecond and radian
        // values.
        QTest::newRow("dB") << 0 << -3.14159 << "Mag (dB)"
                            << "-3.1 dB";
        QTest::newRow("SWR") << 7 << 1.23456 << "SWR"
                             << "1.23";
        QTest::newRow("impedance") << 18 << 50.0 << "Impedance (Ohm)"
                                   << "50.000 Ohm";
        // A single number cannot describe a point on a Smith or polar chart, so these formats show
        // a dash whatever value is passed.
        QTest::newRow("smith") << 9 << 12.5 << "Smith(R+jX)" << QString::fromUtf8("\u2014");
        QTest::newRow("phase") << 2 << 45.24 << QString::fromUtf8("Phase (\u00b0)")
                               << QString::fromUtf8("45.2 \u00b0");
        QTest::newRow("group delay") << 19 << 1.5 << "Group Delay (ns)"
                                     << "1.500 ns";
        QTest::newRow("linear") << 1 << 0.123456 << "Mag (Lin)"
                                << "0.123";
        QTest::newRow("phase rad") << 3 << 1.23456 << "Phase (rad)"
                                   << "1.235 rad";
        QTest::newRow("unwrapped phase") << 4 << -190.06 << QString::fromUtf8("Unwrap Phase(\u00b0)")
                                         << QString::fromUtf8("-190.1 \u00b0");
        QTest::newRow("real") << 5 << 0.98765 << "Real"
                              << "0.988";
        QTest::newRow("imaginary") << 6 << -0.45678 << "Imaginary"
                                   << "-0.457";
        QTest::newRow("return loss") << 8 << 12.345 << "Return Loss (dB)"
                                     << "12.3 dB";
        QTest::newRow("smith admittance") << 10 << 0.5 << "Smith(G+jB)" << QString::fromUtf8("\u2014");
        QTest::newRow("smith lin/phase") << 11 << 0.5 << "Smith(Lin/Ph)" << QString::fromUtf8("\u2014");
        QTest::newRow("smith log/phase") << 12 << -3.0 << "Smith(Log/Ph)" << QString::fromUtf8("\u2014");
        QTest::newRow("smith re/im") << 13 << 0.5 << "Smith(Re/Im)" << QString::fromUtf8("\u2014");
        QTest::newRow("polar") << 14 << 0.5 << "Polar" << QString::fromUtf8("\u2014");
        QTest::newRow("impulse dB") << 15 << -20.04 << "Impulse (dB)"
                                    << "-20.0 dB";
        QTest::newRow("impulse linear") << 16 << 0.5 << "Impulse (Linear)"
                                        << "0.500";
        QTest::newRow("step") << 17 << 0.2468 << "Step Response"
                              << "0.247";
        // Numbers just outside the table still give a text, "Unknown" and two decimals without a
        // unit, so a bad format number does not break a label.
        QTest::newRow("beyond the list") << TraceFormats::Count << 1.0 << "Unknown"
                                         << "1.00";
        QTest::newRow("negative") << -1 << 1.0 << "Unknown"
                                  << "1.00";
    }

    void formatTexts()
    {
        QFETCH(int, format);
        QFETCH(double, value);
        QTEST(TraceLabels::formatName(format), "name");
        QTEST(TraceLabels::formatValueWithUnit(value, format), "text");
    }

    // Which formats a trace may take: the time-domain ones only with TDR on, SWR, return loss and
    // the Smith forms only on a reflection, group delay only over frequency. A refused format leaves
    // the trace as it was; a description asking for one is stored as magnitude in dB.
    void formatsATraceMayTake_data()
    {
        QTest::addColumn<int>("sParam");
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("described");
        // Written out by number and not read from the table, so a wrong flag in the table shows
        // up. Polar, number 14, is not in the set and is accepted on a transmission.
        const QSet<int> reflectionOnly = {7, 8, 9, 10, 11, 12, 13};
        const QSet<int> timeDomain = {15, 16, 17, 18};
        for (const SParam s : {SParam::S11, SParam::S21}) {
            const bool transmission = s == SParam::S21;
            for (const int sweep : {int(TM::Frequency), int(TM::Power)}) {
                for (int f = 0; f < TraceFormats::Count; ++f) {
                    const bool wrongParam = transmission && reflectionOnly.contains(f);
                    const bool wrongSweep = f == 19 && sweep != TM::Frequency;
                    // The two expectations differ for time-domain formats. On S11, format 18 is
                    // refused by the setter because TDR is off, yet a description with 18 keeps
                    // it. On S21, format 7 is refused by the setter and stored as 0 from a
                    // description.
                    QTest::addRow("%s %s %d", transmission ? "S21" : "S11",
                                  sweep == TM::Frequency ? "frequency" : "power", f)
                        << int(s) << sweep << f << (!timeDomain.contains(f) && !wrongParam && !wrongSweep)
                        << (wrongParam || wrongSweep ? 0 : f);
                }
            }
        }
    }

    void formatsATraceMayTake()
    {
        QFETCH(int, sParam);
        QFETCH(int, sweepType);
        QFETCH(int, format);
        QFETCH(bool, accepted);
        TM m;
        TraceDescription d;
        d.sParam = SParam(sParam);
        d.sweepType = TM::SweepType(sweepType);
        d.enabled = true;
        const int id = m.addTrace(d);
        QCOMPARE(m.setTraceDisplayFormat(id, TM::TraceDataFormat(format)), accepted);
        // The trace starts out in format 0, so 0 after a refusal means that nothing changed.
        QCOMPARE(int(m.traceFormat(id)), accepted ? format : 0);
        if (accepted && sweepType == TM::Frequency) {
            // Leaving the frequency sweep takes group delay away, nothing else.
            m.applySweepType(TM::Power, false, 0);
            QCOMPARE(int(m.traceFormat(id)), format == 19 ? 0 : format);
        }
        // The same request by the other route: a second trace is added with the format already in
        // its description, so the setter is not involved.
        d.format = TM::TraceDataFormat(format);
        QTEST(int(m.findTrace(m.addTrace(d))->format), "described");
    }

    // What a new format brings (reference level, scale and 10 divisions) and whether the dB limits
    // hold: scales rounded to 0.01 and within 0.01 .. 100, reference levels within -500 .. 500.
    void formatDisplayScale_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("refLevel");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("decibel");
        const double pi = 3.141592653589793;
        QTest::newRow("0 magnitude dB") << 0 << 0.0 << 10.0 << true;
        // Level and step differ by format even where the unit is alike: linear magnitude gets 0.1
        // per division, real and imaginary 0.2.
        QTest::newRow("1 linear") << 1 << 1.0 << 0.1 << false;
        // Ten divisions of 36 degrees cover one full turn of 360; the radian row does the same
        // with 2 * pi / 10 = 0.628.
        QTest::newRow("2 phase") << 2 << 180.0 << 36.0 << false;
        QTest::newRow("3 phase rad") << 3 << pi << 0.6283185307179586 << false;
        QTest::newRow("4 unwrapped phase") << 4 << 180.0 << 36.0 << false;
        QTest::newRow("5 real") << 5 << 1.0 << 0.2 << false;
        QTest::newRow("6 imaginary") << 6 << 1.0 << 0.2 << false;
        QTest::newRow("7 SWR") << 7 << 11.0 << 1.0 << false;
        QTest::newRow("8 return loss") << 8 << 60.0 << 6.0 << true;
        QTest::newRow("9 Smith R+jX") << 9 << 0.0 << 10.0 << false;
        QTest::newRow("10 Smith G+jB") << 10 << 0.0 << 10.0 << false;
        QTest::newRow("11 Smith lin/phase") << 11 << 0.0 << 10.0 << false;
        // Of the Smith formats this one alone counts as decibel, so the dB limits checked in the
        // test apply to it.
        QTest::newRow("12 Smith log/phase") << 12 << 0.0 << 10.0 << true;
        QTest::newRow("13 Smith re/im") << 13 << 0.0 << 10.0 << false;
        QTest::newRow("14 polar") << 14 << 0.0 << 10.0 << false;
        QTest::newRow("15 impulse dB") << 15 << 0.0 << 10.0 << true;
        QTest::newRow("16 impulse linear") << 16 << 0.0 << 0.1 << false;
        QTest::newRow("17 step") << 17 << 0.0 << 0.2 << false;
        QTest::newRow("18 impedance") << 18 << 0.0 << 10.0 << false;
        QTest::newRow("19 group delay") << 19 << 10.0 << 1.0 << false;
    }

    void formatDisplayScale()
    {
        QFETCH(int, format);
        QFETCH(bool, decibel);
        TM m;
        const int id = addLive(m, SParam::S11);
        // The trace first takes a format other than the one under test, so choosing the tested one
        // is a real change.
        int start = format == 1 ? 0 : 1;
        if (format >= 15 && format <= 18) {
            // Time-domain formats are refused while TDR is off, so it has to be enabled before the
            // first format change.
            QVERIFY(m.setTraceTdrEnabled(id, true, true));
            start = format == 16 ? 15 : 16;
        }
        QVERIFY(m.setTraceDisplayFormat(id, TM::TraceDataFormat(start)));
        // Moves the divisions away from 10, so the 10 checked below shows that the format change
        // restored them.
        QVERIFY(m.setDivisions(id, 4));
        QVERIFY(m.setTraceDisplayFormat(id, TM::TraceDataFormat(format)));
        QTEST(m.refLevel(id), "refLevel");
        QTEST(m.scale(id), "scale");
        QCOMPARE(m.findTrace(id)->divisions, 10);
        QCOMPARE(TM::isDecibelFormat(format), decibel);

        // Only decibel formats are rounded and limited: 0.123 becomes 0.12, 250 becomes 100 and a
        // level of -600 becomes -500. The others keep the numbers as given, so applying the dB
        // limits to them would spoil small linear or radian scales.
        QVERIFY(m.setScale(id, 0.123));
        QCOMPARE(m.scale(id), decibel ? 0.12 : 0.123);
        QVERIFY(m.setScale(id, 250.0));
        QCOMPARE(m.scale(id), decibel ? 100.0 : 250.0);
        QVERIFY(m.setRefLevel(id, -600.0));
        QCOMPARE(m.refLevel(id), decibel ? -500.0 : -600.0);
    }

    // Peak search per format: on for magnitudes, SWR, return loss and the time-domain curves, with
    // their own threshold and prominence; off for phase, real/imaginary, Smith, polar and group delay.
    void peakSearchPerFormat_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<double>("prominence");
        QTest::newRow("0 magnitude dB") << 0 << true << -80.0 << 3.0;
        QTest::newRow("1 linear") << 1 << true << 0.01 << 0.02;
        // Threshold and prominence are filled in for phase even though the search is off, so
        // enabled has to be tested on its own and not inferred from zeros.
        QTest::newRow("2 phase") << 2 << false << 5.0 << 10.0;
        QTest::newRow("3 phase rad") << 3 << false << 0.1 << 0.2;
        QTest::newRow("4 unwrapped phase") << 4 << false << 0.0 << 0.0;
        QTest::newRow("5 real") << 5 << false << 0.0 << 0.0;
        QTest::newRow("6 imaginary") << 6 << false << 0.0 << 0.0;
        QTest::newRow("7 SWR") << 7 << true << 1.5 << 0.2;
        QTest::newRow("8 return loss") << 8 << true << 10.0 << 3.0;
        QTest::newRow("9 Smith R+jX") << 9 << false << 0.0 << 0.0;
        QTest::newRow("10 Smith G+jB") << 10 << false << 0.0 << 0.0;
        QTest::newRow("11 Smith lin/phase") << 11 << false << 0.0 << 0.0;
        QTest::newRow("12 Smith log/phase") << 12 << false << 0.0 << 0.0;
        QTest::newRow("13 Smith re/im") << 13 << false << 0.0 << 0.0;
        QTest::newRow("14 polar") << 14 << false << 0.0 << 0.0;
        QTest::newRow("15 impulse dB") << 15 << true << 0.0 << 3.0;
        QTest::newRow("16 impulse linear") << 16 << true << 0.0 << 0.02;
        QTest::newRow("17 step") << 17 << true << 0.0 << 0.02;
        QTest::newRow("18 impedance") << 18 << true << 0.0 << 0.02;
        QTest::newRow("19 group delay") << 19 << false << 0.0 << 0.0;
    }

    void peakSearchPerFormat()
    {
        QFETCH(int, format);
        QFETCH(bool, enabled);
        const TM::PeakDetectionParams p = TM::peakDetectionParams(TM::TraceDataFormat(format));
        QCOMPARE(p.enabled, enabled);
        QTEST(p.threshold, "threshold");
        QTEST(p.minimumProminence, "prominence");
        if (format >= 15 && format <= 18)
            return; // those curves come from a transform, not from the samples
        TM m;
        const int id = addLive(m, SParam::S11, TM::TraceDataFormat(format));
        QCOMPARE(int(m.traceFormat(id)), format);
        // A bump in magnitude with a turning phase: every format has finite values to search.
        feed(m, SParam::S11, grid(1e9, 1e6, 9),
             [](int i, double) { return std::polar(0.5 - 0.04 * std::abs(i - 4), -0.3 * i); });
        // A disabled format must answer "not found" even with searchable data present, and the
        // index search must agree by returning a negative index.
        QCOMPARE(m.searchPeak(id, false).found, enabled);
        QCOMPARE(m.peakIndex(id, false) >= 0, enabled);
    }

    void peakSearch_data()
    {
        QTest::addColumn<QVector<double>>("magnitudes");
        QTest::addColumn<bool>("refined");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("fractionalIndex");
        // Equal neighbours put the vertex of the parabola on the middle point, so refinement takes
        // place but moves nothing: the fractional index stays 2.0.
        QTest::newRow("symmetric peak stays on its point")
            << QVector<double>{0.1, 0.5, 0.9, 0.5, 0.1} << true << 2 << 2.0;
        // Refinement needs a neighbour on each side. At either end of the data the peak is still
        // found, but it stays on its sample.
        QTest::newRow("peak on the last point is not refined")
            << QVector<double>{0.1, 0.2, 0.3, 0.4} << false << 3 << 3.0;
        QTest::newRow("peak on the first point") << QVector<double>{0.9, 0.2, 0.3} << false << 0 << 0.0;
        // Of two equal highest points the first is reported, and the fractional index stays on it.
        QTest::newRow("plateau is not refined") << QVector<double>{0.1, 0.9, 0.9, 0.1} << false << 1 << 1.0;
    }

    void peakSearch()
    {
        QFETCH(QVector<double>, magnitudes);
        TM m;
        const int id = addLive(m, SParam::S21);
        feed(m, SParam::S21, grid(1e9, 1e6, magnitudes.size()),
             [magnitudes](int i, double) { return std::complex<double>(magnitudes.at(i), 0); });
        const TM::PeakSearchResult r = m.searchPeak(id, true);
        QVERIFY(r.found);
        QVERIFY(!r.gridMapped);
        QTEST(r.refined, "refined");
        QTEST(r.index, "index");
        QTEST(r.fractionalIndex, "fractionalIndex");
    }

    void refinedPeakMovesToTheVertex()
    {
        TM m;
        // Linear magnitude keeps the sampled curve a true parabola; in dB the logarithm would bend
        // it and shift the vertex.
        const int id = addLive(m, SParam::S21, TM::FormatMagnitudeLinear);
        // y = 2 - (x - 2.25)^2 sampled at 1, 2, 3: vertex at 2.25.
        feed(m, SParam::S21, grid(1, 1, 3),
             [](int, double x) { return std::complex<double>(2 - (x - 2.25) * (x - 2.25), 0); });
        const TM::PeakSearchResult r = m.searchPeak(id, true);
        QVERIFY(r.refined);
        QVERIFY(near(r.x, 2.25, 1e-12));
        QVERIFY(near(r.y, 2.0, 1e-12));
        // The samples are 0.4375, 1.9375 and 1.4375, so the highest is index 1. x = 2.25 is a
        // quarter step beyond it, hence 1.25.
        QVERIFY(near(r.fractionalIndex, 1.25, 1e-12));
        double v = 0;
        // Evaluates the curve around index 1 at a chosen x, here 2.5, where it is 2 - 0.25^2.
        QVERIFY(m.interpolatedPeak(id, 1, 2.5, &v));
        QVERIFY(near(v, 2 - 0.0625, 1e-12));
        // Two refusals: x = 3.5 lies beyond the last of the three points, and index 0 has no left
        // neighbour to fit through.
        QVERIFY(!m.interpolatedPeak(id, 1, 3.5, &v));
        QVERIFY(!m.interpolatedPeak(id, 0, 1.5, &v));
    }

    void lookups()
    {
        TM m;
        const int phase = addLive(m, SParam::S21, TM::FormatPhaseDeg);
        const int db = addLive(m, SParam::S11);
        feed(m, SParam::S21, grid(1, 1, 5), [](int, double) { return std::complex<double>(0.5, 0.1); });
        feed(m, SParam::S11, grid(1, 1, 4),
             [](int i, double) { return std::complex<double>(i == 1 ? 0.0 : 0.1 * (i + 1), 0); });
        // Phase has no peak search, so both calls have to report nothing although the S21 data is
        // there.
        QVERIFY(!m.searchPeak(phase, false).found);
        QCOMPARE(m.peakIndex(phase, false), -1);
        // The magnitudes are 0.1, 0, 0.3 and 0.4: the highest is index 3. The lowest above the
        // floor is index 0.
        QCOMPARE(m.peakIndex(db, false), 3);
        QCOMPARE(m.peakIndex(db, true), 0); // the -400 dB point is skipped

        double value = 0;
        // The position is a fractional index, not an x value: four points allow 0 to 3, so 3.5 is
        // refused although x itself runs up to 4.
        QVERIFY(!m.valueAt(db, 3.5, &value));
        QVERIFY(m.valueAt(db, 3.0, &value));
        QVERIFY(near(value, 20 * std::log10(0.4), 1e-12));
        QVERIFY(m.valueAt(db, 2.5, &value));
        // Between points the displayed values are interpolated, so this is the mean of two dB
        // figures and not the dB of the mean amplitude.
        QVERIFY(near(value, (20 * std::log10(0.3) + 20 * std::log10(0.4)) / 2, 1e-12));
        QVERIFY(!m.valueAt(db, -0.5, &value));
    }

    void localPeakFallsBackToTheNearestPoint_data()
    {
        QTest::addColumn<bool>("logAxis");
        QTest::addColumn<double>("expectedX");
        // Which point is nearest to 1 MHz depends on the axis. 2 MHz is a factor of 2 away and 100
        // kHz a factor of 10, but in hertz the distances are 1 MHz and 0.9 MHz.
        QTest::newRow("logarithmic") << true << 2e6;
        QTest::newRow("linear") << false << 1e5;
    }

    void localPeakFallsBackToTheNearestPoint()
    {
        QFETCH(bool, logAxis);
        TM m;
        const int id = addLive(m, SParam::S21);
        feed(m, SParam::S21, {1e5, 2e6}, [](int, double) { return std::complex<double>(0.5, 0); });
        m.setLogFrequencyAxis(logAxis);
        // The window from 0.9 to 1.1 MHz contains no sample, which forces the fallback to the
        // nearest point outside it.
        const TM::LocalPeakResult r = m.findLocalPeak(id, 1e6, 9e5, 1.1e6);
        QVERIFY(r.found);
        QVERIFY(r.nearestFallback);
        QTEST(r.x, "expectedX");
        // With both points inside the window the choice goes by value, so the axis no longer
        // matters and the fallback flag stays off.
        const TM::LocalPeakResult inside = m.findLocalPeak(id, 1e6, 0, 3e6);
        QVERIFY(inside.found && !inside.nearestFallback);
        QCOMPARE(inside.x, 1e5); // first of equal values
    }

    void threePointQuadratic()
    {
        // Unequal gaps of 1 and 2 MHz, so a fit that assumes even spacing would miss the points.
        const double xs[3] = {1e9, 1.001e9, 1.003e9};
        const double ys[3] = {-3, -1, -2};
        LocalQuadratic q;
        QVERIFY(fitLocalQuadratic(q, xs, ys));
        QCOMPARE(q.center, 1.001e9);
        // The scale equals the wider gap. Measured from the centre in these units the three
        // positions are -0.5, 0 and 1, small numbers instead of squares near 1e18.
        QCOMPARE(q.scale, 2e6);
        double v = 0;
        // Three points determine the parabola, so it must pass through each of them, the two ends
        // included.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(interpolateQuadratic3(xs, ys, xs[i], &v));
            QVERIFY(near(v, ys[i], 1e-12));
        }
        // Positions before the first point are refused; the curve is not used for extrapolation.
        QVERIFY(!interpolateQuadratic3(xs, ys, 0.9e9, &v));
        // The abscissas have to ascend; 1, 3, 2 is refused and not sorted.
        const double unordered[3] = {1, 3, 2};
        QVERIFY(!fitLocalQuadratic(q, unordered, ys));
        // One NaN ordinate makes the whole interpolation fail, even at the x of that very point.
        const double withNaN[3] = {-3, qQNaN(), -2};
        QVERIFY(!interpolateQuadratic3(xs, withNaN, 1.001e9, &v));
    }

private:
    // Placed outside the slots section so that QtTest does not take it for a test function.
    static int s22() { return int(SParam::S22); }
};

// Constructing this static object hands the runner over during static initialisation, before main
// is entered. The test object lives inside the lambda, so it exists only while its tests run, and
// the result of qExec is passed back, 0 meaning that no test failed.
static TraceTest::Register registerFormats([](int argc, char **argv) {
    TraceFormatsTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_traceformats.moc"
