#include "traces/localquadratic.h"
#include "traces/traceformatinfo.h"
#include "traces/tracelabels.h"
#include "tracetestsupport.h"

#include <QMetaEnum>
#include <QSet>
#include <QTest>
#include <cmath>

using namespace TraceTest;
using TM = TraceManager;

namespace {

bool near(double a, double b, double tolerance)
{
    return std::abs(a - b) <= tolerance * std::max(1.0, std::abs(b));
}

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

class TraceFormatsTest : public QObject
{
    Q_OBJECT

private slots:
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
        const double halfDb = 20 * std::log10(0.5);
        QTest::newRow("0 magnitude dB") << s11 << 0 << 0.5 << 0.0 << -1.0 << -6.020599913279624;
        QTest::newRow("0 zero floors at -400") << s21 << 0 << 0.0 << 0.0 << -1.0 << -400.0;
        QTest::newRow("1 linear") << s21 << 1 << 0.3 << 0.4 << -1.0 << 0.5;
        QTest::newRow("2 phase deg") << s21 << 2 << 0.0 << 0.5 << -1.0 << 90.0;
        QTest::newRow("3 phase rad") << s21 << 3 << 0.0 << -0.5 << -1.0 << -M_PI / 2;
        QTest::newRow("4 unwrapped phase") << s21 << 4 << -0.5 << -0.0001 << -1.0 << -179.98854;
        QTest::newRow("5 real") << s21 << 5 << 0.3 << 0.4 << -1.0 << 0.3;
        QTest::newRow("6 imaginary") << s21 << 6 << 0.3 << 0.4 << -1.0 << 0.4;
        QTest::newRow("7 SWR of 0.5") << s11 << 7 << 0.5 << 0.0 << -1.0 << 3.0;
        QTest::newRow("7 SWR of total reflection") << s22() << 7 << 0.0 << 1.0 << -1.0 << 1.999999 / 0.000001;
        QTest::newRow("7 SWR on transmission is dB") << s21 << 7 << 0.5 << 0.0 << -1.0 << halfDb;
        QTest::newRow("8 return loss") << s11 << 8 << 0.5 << 0.0 << -1.0 << -halfDb;
        QTest::newRow("8 return loss on transmission") << s21 << 8 << 0.5 << 0.0 << -1.0 << halfDb;
        for (int f = 9; f <= 18; ++f)
            QTest::newRow(qPrintable(QStringLiteral("%1 shows dB").arg(f)))
                << s11 << f << 0.0 << 0.5 << -1.0 << halfDb;
        QTest::newRow("0 from |S|^2") << s11 << 0 << 1.0 << 0.0 << 0.25 << halfDb;
        QTest::newRow("1 from |S|^2") << s11 << 1 << 1.0 << 0.0 << 0.25 << 0.5;
        QTest::newRow("8 from |S|^2") << s11 << 8 << 1.0 << 0.0 << 0.25 << -halfDb;
        QTest::newRow("7 SWR ignores |S|^2") << s11 << 7 << 0.2 << 0.0 << 0.25 << 1.5;
        QTest::newRow("2 phase ignores |S|^2") << s11 << 2 << -1.0 << 0.0 << 0.25 << 180.0;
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
        if (magnitudeSquared >= 0 || magnitudeSquared == -0.0001)
            s.magnitudeSquared = {magnitudeSquared};
        QVector<double> values;
        QVERIFY(TM::convertSamplesToFormat(&s, SParam(sParam), TM::TraceDataFormat(format), true, values));
        QCOMPARE(values.size(), 1);
        QVERIFY2(near(values.first(), expected, 1e-7), qPrintable(QString::number(values.first(), 'g', 17)));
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
        const auto first = [&s](SParam sParam, int format) {
            QVector<double> values;
            return TM::convertSamplesToFormat(&s, sParam, TM::TraceDataFormat(format), true, values)
                       ? values.value(0, qQNaN())
                       : qQNaN();
        };
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeDb), halfDb);
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeDb), halfDb);
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeLinear), 0.5);
        QCOMPARE(first(SParam::S11, TM::FormatSWR), 3.0);
        QCOMPARE(first(SParam::S21, TM::FormatSWR), halfDb);
        QCOMPARE(first(SParam::S11, TM::FormatReturnLoss), -halfDb);
        s.magnitudeSquared = {0.01, 0.01};
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeDb), -20.0);
        s.re[0] = 1.0; // written in place
        s.magnitudeSquared.clear();
        QCOMPARE(first(SParam::S11, TM::FormatMagnitudeDb), 0.0);
        QVector<double> values;
        QVERIFY(!TM::convertSamplesToFormat(&s, SParam::S11, TM::FormatGroupDelay, false, values));
        QVERIFY(TM::convertSamplesToFormat(&s, SParam::S11, TM::FormatGroupDelay, true, values));
        QVERIFY(!TM::convertSamplesToFormat(&s, SParam::S11, TM::FormatGroupDelay, false, values));
        QVERIFY(values.isEmpty());
    }

    void groupDelay_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<double>("delay");
        QTest::newRow("1 ns line, 201 points") << 201 << 1e-9;
        QTest::newRow("4.5 ns line, 51 points") << 51 << 4.5e-9;
        QTest::newRow("too few points") << 4 << 1e-9;
    }

    void groupDelay()
    {
        QFETCH(int, points);
        QFETCH(double, delay);
        const QVector<double> x = grid(1e9, 5e6, points);
        const TraceSamples s =
            samplesOf(x, [delay](int, double f) { return std::polar(0.9, -2 * M_PI * delay * f); });
        QVector<double> values;
        QVERIFY(TM::convertSamplesToFormat(&s, SParam::S21, TM::FormatGroupDelay, true, values));
        QCOMPARE(values.size(), points);
        for (const double v : values) {
            if (points < 5)
                QVERIFY(std::isnan(v));
            else
                QVERIFY2(near(v, delay * 1e9, 1e-6), qPrintable(QString::number(v)));
        }
        QVERIFY(!TM::convertSamplesToFormat(&s, SParam::S21, TM::FormatGroupDelay, false, values));
    }

    void smoothingWindowAndPhaseWrap()
    {
        // 201 points at 1.5 % give a three-point window: a single spike of 3 averages to 1.
        QVector<double> spike(201, 0.0);
        spike[100] = 3.0;
        QVector<double> smoothed = TM::smoothForDisplay(TM::FormatMagnitudeDb, spike, 1.5, false);
        QCOMPARE(smoothed.at(99), 1.0);
        QCOMPARE(smoothed.at(100), 1.0);
        QCOMPARE(smoothed.at(98), 0.0);
        // Twice spreads it over five points.
        smoothed = TM::smoothForDisplay(TM::FormatMagnitudeDb, spike, 1.5, true);
        QVERIFY(smoothed.at(98) > 0.0);
        // NaN is kept in place and never averaged across.
        QVector<double> gap{1, 1, qQNaN(), 5, 5};
        smoothed = TM::smoothForDisplay(TM::FormatMagnitudeLinear, gap, 25, false);
        QVERIFY(std::isnan(smoothed.at(2)));
        QCOMPARE(smoothed.at(1), 1.0);
        QCOMPARE(smoothed.at(3), 5.0);
        // Smith formats are never smoothed.
        QCOMPARE(TM::smoothForDisplay(TM::FormatSmithRealImg, spike, 1.5, false), spike);

        QVector<double> phase;
        for (int i = 0; i < 10; ++i)
            phase.append(i < 5 ? 179.0 : -179.0);
        smoothed = TM::smoothForDisplay(TM::FormatPhaseDeg, phase, 25, false);
        for (const double v : smoothed) {
            QVERIFY(v >= -180.0 && v <= 180.0);
            QVERIFY2(std::abs(std::abs(v) - 179.0) <= 2.0, qPrintable(QString::number(v)));
        }
    }

    void autoscale()
    {
        TM m;
        const int flat = addLive(m, SParam::S11, TM::FormatMagnitudeLinear);
        feed(m, SParam::S11, grid(1, 1, 10), [](int, double) { return std::complex<double>(0.5, 0); });
        QVERIFY(m.setScale(flat, 0.7));
        QVERIFY(m.autoscaleTrace(flat));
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
        QTest::newRow("87.6 dB span") << -87.6 << 0.0 << 10.0 << -90.0;
        QTest::newRow("60 dB span") << -60.0 << 0.0 << 10.0 << -80.0;
        QTest::newRow("needs two") << -95.0 << 0.0 << 20.0 << -140.0;
        QTest::newRow("needs five") << -30.0 << 0.0 << 5.0 << -40.0;
        QTest::newRow("fine") << -1.2 << -0.1 << 0.2 << -1.6;
        QTest::newRow("exactly one, top line on the trace") << -9.0 << 0.0 << 1.0 << -10.0;
        QTest::newRow("top line on the trace") << -11.0 << -2.0 << 1.0 << -12.0;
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
            const double db = lowDb + (highDb - lowDb) * i / 100.0;
            return std::complex<double>(std::pow(10.0, db / 20.0), 0);
        });
        m.autoscaleTrace(id);
        QVERIFY2(near(m.scale(id), scale, 1e-9), qPrintable(QString::number(m.scale(id))));
        QVERIFY2(near(m.refLevel(id), level, 1e-9), qPrintable(QString::number(m.refLevel(id))));
        const TM::TraceInfo *t = m.findTrace(id);
        const double p = t->refPosDiv;
        const double top = m.refLevel(id) + (t->divisions - p) * m.scale(id);
        const double bottom = m.refLevel(id) - p * m.scale(id);
        QVERIFY2(top >= highDb - 1e-9 && bottom <= lowDb + 1e-9,
                 qPrintable(QStringLiteral("%1 .. %2").arg(bottom).arg(top)));
    }

    void defaultDisplayScale_data()
    {
        QTest::addColumn<int>("sParam");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("position");
        QTest::newRow("S22") << int(SParam::S22) << 5.0 << 9.0;
        QTest::newRow("S21") << int(SParam::S21) << 10.0 << 10.0;
    }

    void defaultDisplayScale()
    {
        QFETCH(int, sParam);
        double level = -1;
        double scale = 0;
        int divisions = 0;
        double position = 0;
        TM::defaultDisplayScale(SParam(sParam), TM::FormatMagnitudeDb, level, scale, divisions, position);
        QCOMPARE(level, 0.0);
        QCOMPARE(divisions, 10);
        QTEST(scale, "scale");
        QTEST(position, "position");
    }

    // Every value of the enum has exactly its row, and every name a row gives is its alone.
    void formatTableWalksTheEnum()
    {
        const QMetaEnum values = QMetaEnum::fromType<TM::TraceDataFormat>();
        QCOMPARE(TraceFormats::Count, values.keyCount());
        QSet<QString> keys, captions, sceneKeys, limitKeys;
        QSet<int> menu;
        for (int i = 0; i < values.keyCount(); ++i) {
            const int value = values.value(i);
            const TraceFormats::Info *row = TraceFormats::find(value);
            QVERIFY2(row, values.key(i));
            QCOMPARE(int(row->format), value);
            QCOMPARE(QString::fromLatin1(row->key), QString::fromLatin1(values.key(i)));
            TM::TraceDataFormat back = TM::TraceDataFormat(-1);
            QVERIFY(TraceFormats::fromKey(QString::fromLatin1(row->key), &back));
            QCOMPARE(int(back), value);
            keys.insert(QString::fromLatin1(row->key));
            QVERIFY(row->caption && *row->caption);
            captions.insert(QString::fromUtf8(row->caption));
            QCOMPARE(TraceLabels::formatName(value), QString::fromUtf8(row->caption));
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
            if (row->menuPosition > 0) {
                QVERIFY2(!menu.contains(row->menuPosition), row->key);
                menu.insert(row->menuPosition);
                QVERIFY2(row->family != TraceFormats::Family::TimeDomain, row->key);
            }
            QCOMPARE(TM::isTdrFormat(value), row->family == TraceFormats::Family::TimeDomain);
            QCOMPARE(TM::isSmithFormat(value), row->family == TraceFormats::Family::Smith);
            QCOMPARE(TM::isDecibelFormat(value), row->decibel);
            QCOMPARE(TM::isReflectionOnlyFormat(value), row->reflectionOnly);
        }
        QCOMPARE(keys.size(), TraceFormats::Count);
        QCOMPARE(captions.size(), TraceFormats::Count);
        QCOMPARE(sceneKeys.size(),
                 int(std::count_if(std::begin(TraceFormats::Table), std::end(TraceFormats::Table),
                                   [](const TraceFormats::Info &r) { return r.sceneKey; })));
        QCOMPARE(limitKeys.size(),
                 int(std::count_if(std::begin(TraceFormats::Table), std::end(TraceFormats::Table),
                                   [](const TraceFormats::Info &r) { return r.limitFileKey; })));
        for (int outside : {-1, TraceFormats::Count})
            QVERIFY(!TraceFormats::find(outside));
    }

    // Keys match exactly: another case, a scoped name or a caption is no key.
    void formatKeysMatchExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("scene");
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
        QTEST(TraceFormats::fromKey(text, &format), "stored");
        QTEST(TraceFormats::fromSceneKey(text, &format), "scene");
    }

    void formatTexts_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("dB") << 0 << -3.14159 << "Mag (dB)"
                            << "-3.1 dB";
        QTest::newRow("SWR") << 7 << 1.23456 << "SWR"
                             << "1.23";
        QTest::newRow("impedance") << 18 << 50.0 << "Impedance (Ohm)"
                                   << "50.000 Ohm";
        QTest::newRow("smith") << 9 << 12.5 << "Smith(R+jX)" << QString::fromUtf8("\u2014");
        QTest::newRow("phase") << 2 << 45.24 << QString::fromUtf8("Phase (\u00b0)")
                               << QString::fromUtf8("45.2 \u00b0");
        QTest::newRow("group delay") << 19 << 1.5 << "Group Delay (ns)"
                                     << "1.500 ns";
        QTest::newRow("beyond the list") << 20 << 1.0 << "Unknown"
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

    void peakSearch_data()
    {
        QTest::addColumn<QVector<double>>("magnitudes");
        QTest::addColumn<bool>("refined");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("fractionalIndex");
        QTest::newRow("symmetric peak stays on its point")
            << QVector<double>{0.1, 0.5, 0.9, 0.5, 0.1} << true << 2 << 2.0;
        QTest::newRow("peak on the last point is not refined")
            << QVector<double>{0.1, 0.2, 0.3, 0.4} << false << 3 << 3.0;
        QTest::newRow("peak on the first point") << QVector<double>{0.9, 0.2, 0.3} << false << 0 << 0.0;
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
        const int id = addLive(m, SParam::S21, TM::FormatMagnitudeLinear);
        // y = 2 - (x - 2.25)^2 sampled at 1, 2, 3: vertex at 2.25.
        feed(m, SParam::S21, grid(1, 1, 3),
             [](int, double x) { return std::complex<double>(2 - (x - 2.25) * (x - 2.25), 0); });
        const TM::PeakSearchResult r = m.searchPeak(id, true);
        QVERIFY(r.refined);
        QVERIFY(near(r.x, 2.25, 1e-12));
        QVERIFY(near(r.y, 2.0, 1e-12));
        QVERIFY(near(r.fractionalIndex, 1.25, 1e-12));
        double v = 0;
        QVERIFY(m.interpolatedPeak(id, 1, 2.5, &v));
        QVERIFY(near(v, 2 - 0.0625, 1e-12));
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
        QVERIFY(!m.searchPeak(phase, false).found);
        QCOMPARE(m.peakIndex(phase, false), -1);
        QCOMPARE(m.peakIndex(db, false), 3);
        QCOMPARE(m.peakIndex(db, true), 0); // the -400 dB point is skipped

        double value = 0;
        QVERIFY(!m.valueAt(db, 3.5, &value));
        QVERIFY(m.valueAt(db, 3.0, &value));
        QVERIFY(near(value, 20 * std::log10(0.4), 1e-12));
        QVERIFY(m.valueAt(db, 2.5, &value));
        QVERIFY(near(value, (20 * std::log10(0.3) + 20 * std::log10(0.4)) / 2, 1e-12));
        QVERIFY(!m.valueAt(db, -0.5, &value));
    }

    void localPeakFallsBackToTheNearestPoint_data()
    {
        QTest::addColumn<bool>("logAxis");
        QTest::addColumn<double>("expectedX");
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
        const TM::LocalPeakResult r = m.findLocalPeak(id, 1e6, 9e5, 1.1e6);
        QVERIFY(r.found);
        QVERIFY(r.nearestFallback);
        QTEST(r.x, "expectedX");
        const TM::LocalPeakResult inside = m.findLocalPeak(id, 1e6, 0, 3e6);
        QVERIFY(inside.found && !inside.nearestFallback);
        QCOMPARE(inside.x, 1e5); // first of equal values
    }

    void threePointQuadratic()
    {
        const double xs[3] = {1e9, 1.001e9, 1.003e9};
        const double ys[3] = {-3, -1, -2};
        LocalQuadratic q;
        QVERIFY(fitLocalQuadratic(q, xs, ys));
        QCOMPARE(q.center, 1.001e9);
        QCOMPARE(q.scale, 2e6);
        double v = 0;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(interpolateQuadratic3(xs, ys, xs[i], &v));
            QVERIFY(near(v, ys[i], 1e-12));
        }
        QVERIFY(!interpolateQuadratic3(xs, ys, 0.9e9, &v));
        const double unordered[3] = {1, 3, 2};
        QVERIFY(!fitLocalQuadratic(q, unordered, ys));
        const double withNaN[3] = {-3, qQNaN(), -2};
        QVERIFY(!interpolateQuadratic3(xs, withNaN, 1.001e9, &v));
    }

private:
    static int s22() { return int(SParam::S22); }
};

static TraceTest::Register registerFormats([](int argc, char **argv) {
    TraceFormatsTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_traceformats.moc"
