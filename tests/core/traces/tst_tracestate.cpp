/*
 * Checks how a trace setup is saved as JSON and brought back, and how the frozen time-domain
 * result of a memory trace travels inside it as a Base64 text. Small helpers build one known
 * result, damage it before or after encoding, and wrap single entries as a state. The record tests
 * call the encoder and decoder directly, while the others go through a TraceManager: set up
 * traces, apply a state, then compare ids, settings and active trace. Refused input matters as
 * much as accepted input, so many rows expect a default, a skipped entry or no change at all. The
 * tests share no state, as each builds its own manager or result.
 */
#include "traces/tracestatejson.h"
#include "tracetestsupport.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <functional>

using namespace TraceTest;
using TM = TraceManager;

namespace {

// Every column gets the same number of rows, and 0 gives empty columns. The fields valid,
// hasSamples and status are left unset, so a test that hands the result to a manager has to fill
// them in first.
TdrResult sampleResult(int rows)
{
    TdrResult r;
    r.source = QStringLiteral("S11");
    r.mode = QStringLiteral("LOWPASS");
    r.responseKind = QStringLiteral("DATA");
    // These eight counters all differ, so a record that swapped two of them would fail a
    // comparison instead of passing by chance.
    r.connectionGeneration = 2;
    r.deviceSessionId = 7;
    r.configRevision = 3;
    r.resultSequence = 11;
    r.physicalSweepId = 12;
    r.measurementGeneration = 13;
    r.processingGeneration = 14;
    r.controlGeneration = 15;
    r.configuration.window = QStringLiteral("HANN");
    r.configuration.velocityFactor = 0.7;
    r.configuration.paddingPoints = 64;
    r.configuration.dcMode = QStringLiteral("MANUAL");
    r.configuration.dcReal = -0.25;
    r.configuration.raw = QJsonObject{{QStringLiteral("padding"), 64}};
    r.dataStage = QStringLiteral("CORRECTED");
    r.dcMethod = QStringLiteral("EXTRAPOLATED");
    r.z0Ohm = 50.0;
    r.averageTarget = 4;
    r.averageLevel = 2;
    r.sourcePointCount = 201;
    r.fftPointCount = rows;
    r.frequencyStartHz = 1e6;
    r.frequencyStopHz = 3e9;
    r.deltaFHz = 1.5e7;
    r.t0S = -1e-9;
    r.dtS = 1e-10;
    r.validTimeMinS = 0.0;
    r.validTimeMaxS = 5e-8;
    r.validDistanceMinM = 0.0;
    r.validDistanceMaxM = 5.2;
    // Each column follows its own formula, so mixed-up columns are noticed. Row 3 holds 0.125,
    // -0.03, 0.003, 53 and quality 0, since the quality values repeat 0, 1, 2.
    for (int i = 0; i < rows; ++i) {
        r.impulseReal.append(0.5 / (i + 1));
        r.impulseImag.append(-0.01 * i);
        r.step.append(0.001 * i);
        r.impedance.append(50.0 + i);
        r.quality.append(i % 3);
    }
    r.raw = QJsonObject{{QStringLiteral("status"), QStringLiteral("READY")}};
    return r;
}

// Applies the change to the decoded bytes and encodes them again. The text stays proper Base64, so
// a refusal comes from the record's content and not from its wrapping.
QByteArray alteredRecord(const TdrResult &r, const std::function<void(QByteArray &)> &change)
{
    QByteArray bytes = QByteArray::fromBase64(encodeTdrMemoryBatch(r));
    change(bytes);
    return bytes.toBase64();
}

// Changes the result before it is encoded, in contrast to alteredRecord. This gives records that
// are laid out correctly but hold inconsistent or out-of-range values.
TdrResult changed(const std::function<void(TdrResult &)> &change)
{
    TdrResult r = sampleResult(8);
    change(r);
    return r;
}

// Text that does not parse gives an empty object and no error, so a typing mistake in a test's
// JSON can go unnoticed unless the caller checks for it.
QJsonObject stateOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject singleEntry(const QByteArray &entryJson)
{
    return QJsonObject{{QStringLiteral("traces"), QJsonArray{stateOf(entryJson)}}};
}

// Live S11 in time domain with an accepted result (1), its frozen memory (2), live S21 in
// phase with a paired memory and data/memory maths (3, 5), a disabled live S22 (4) and an
// imported S12 memory trace (6).
void buildRichManager(TM &m)
{
    // The traces get ids in the order they are made, and the checks below and in roundTrip count
    // on ids 1 to 6. A trace added in between would shift all the later ones.
    const int tdrLive = addLive(m, SParam::S11);
    m.setTraceTdrEnabled(tdrLive, true, true);
    TdrConfiguration c = m.findTrace(tdrLive)->tdr;
    c.enabled = true;
    c.valid = true;
    // Revision 3, session 7 and connection 2 are the numbers sampleResult carries, so
    // configuration and result belong together. Change them in both places.
    c.configRevision = 3;
    c.deviceSessionId = 7;
    c.connectionGeneration = 2;
    c.velocityFactor = 0.7;
    m.applyTdrConfiguration(tdrLive, c);
    TdrResult r = sampleResult(16);
    r.valid = true;
    r.hasSamples = true;
    r.status = QStringLiteral("READY");
    // Taken from the trace after the configuration was applied, so the result carries exactly the
    // settings the trace now has, in place of the sample's own.
    r.configuration = m.findTrace(tdrLive)->tdr;
    QVERIFY(m.applyTdrResult(tdrLive, r));
    QCOMPARE(m.storeDataToMemory(tdrLive), 2);

    const int phase = addLive(m, SParam::S21, TM::FormatPhaseDeg);
    QCOMPARE(phase, 3);
    QCOMPARE(addLive(m, SParam::S22, TM::FormatMagnitudeDb, false), 4);
    m.setScale(phase, 20.0);
    m.setRefPosDiv(phase, 6.0);
    // Data must be there before it can be stored to memory. The imaginary part of 0.2 keeps every
    // point away from zero, even at i = 0, so the division by memory set below has a usable
    // divisor.
    feed(m, SParam::S21, grid(1e6, 1e6, 11),
         [](int i, double) { return std::complex<double>(0.1 * i, 0.2); });
    QCOMPARE(m.storeDataToMemory(phase), 5);
    QVERIFY(m.enableDataMemoryMath(phase, TM::Divide));
    QCOMPARE(addImportedMemory(m, SParam::S12, QStringLiteral("imported")), 6);
    // Makes trace 1 active so that the saved state also contains an active trace id.
    QVERIFY(m.selectTrace(tdrLive));
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself
// but supplies the rows for the slot of the same name, which then runs once per row.
class TraceStateTest : public QObject
{
    Q_OBJECT

private slots:
    void recordRoundTrip()
    {
        const TdrResult in = sampleResult(5);
        const QByteArray text = encodeTdrMemoryBatch(in);
        // Magic, then the source as a byte count and UTF-16 big-endian.
        QCOMPARE(QByteArray::fromBase64(text).left(14), QByteArray::fromHex("5444523100000006005300310031"));

        TdrResult out;
        QVERIFY(decodeTdrMemoryBatch(text, &out));
        // The sample sets none of these three, yet a decoded record has to come out marked as
        // ready for use.
        QVERIFY(out.valid && out.hasSamples);
        QCOMPARE(out.status, QStringLiteral("READY"));
        QVERIFY(out.error.isEmpty());
        QCOMPARE(out.responseKind, in.responseKind);
        QCOMPARE(out.controlGeneration, in.controlGeneration);
        QCOMPARE(out.physicalSweepId, in.physicalSweepId);
        QCOMPARE(out.dcMethod, in.dcMethod);
        QCOMPARE(out.fftPointCount, in.fftPointCount);
        QCOMPARE(out.validDistanceMaxM, in.validDistanceMaxM);
        QCOMPARE(out.t0S, in.t0S);
        QCOMPARE(out.impulseReal, in.impulseReal);
        QCOMPARE(out.impulseImag, in.impulseImag);
        QCOMPARE(out.step, in.step);
        QCOMPARE(out.impedance, in.impedance);
        QCOMPARE(out.quality, in.quality);
        QCOMPARE(out.raw, in.raw);
        const TdrConfiguration &c = out.configuration;
        // The sample fills source and mode only on the result, not on its configuration. The
        // decoder has to copy them across, and likewise the revision, session and connection
        // numbers below.
        QCOMPARE(c.source, in.source);
        QCOMPARE(c.mode, in.mode);
        QCOMPARE(c.window, in.configuration.window);
        QCOMPARE(c.velocityFactor, 0.7);
        QCOMPARE(c.paddingPoints, 64);
        QCOMPARE(c.dcMode, in.configuration.dcMode);
        QCOMPARE(c.dcReal, -0.25);
        QCOMPARE(c.configRevision, in.configRevision);
        QCOMPARE(c.deviceSessionId, in.deviceSessionId);
        QCOMPARE(c.connectionGeneration, in.connectionGeneration);
        QVERIFY(c.enabled && c.valid);
        QCOMPARE(c.raw, in.configuration.raw);
    }

    void recordChecks_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        const QByteArray good = encodeTdrMemoryBatch(sampleResult(8));
        // This row and the next fix the limit: 65536 samples are still accepted, one more is
        // refused.
        QTest::newRow("65536 samples") << encodeTdrMemoryBatch(sampleResult(65536)) << true;
        QTest::newRow("65537 samples") << encodeTdrMemoryBatch(sampleResult(65537)) << false;
        QTest::newRow("no samples") << encodeTdrMemoryBatch(sampleResult(0)) << false;
        // The record must end exactly where its content ends: one byte too many is refused just
        // like one too few.
        QTest::newRow("one trailing byte")
            << alteredRecord(sampleResult(8), [](QByteArray &b) { b.append('\0'); }) << false;
        QTest::newRow("truncated") << alteredRecord(sampleResult(8), [](QByteArray &b) { b.chop(1); })
                                   << false;
        // Index 3 is the last of the four magic bytes, so a record that differs only there must
        // already be refused.
        QTest::newRow("wrong magic") << alteredRecord(sampleResult(8), [](QByteArray &b) { b[3] = '2'; })
                                     << false;
        // Leaves 7 step values beside 8 in the other columns. Columns of unequal length are
        // refused rather than cut to the shortest.
        QTest::newRow("short step column")
            << encodeTdrMemoryBatch(changed([](TdrResult &r) { r.step.removeLast(); })) << false;
        QTest::newRow("short quality column")
            << encodeTdrMemoryBatch(changed([](TdrResult &r) { r.quality.removeLast(); })) << false;
        QTest::newRow("zero sample spacing")
            << encodeTdrMemoryBatch(changed([](TdrResult &r) { r.dtS = 0.0; })) << false;
        QTest::newRow("velocity factor 1.2")
            << encodeTdrMemoryBatch(changed([](TdrResult &r) { r.configuration.velocityFactor = 1.2; }))
            << false;
        // Together with the row above this shows that the upper bound of the velocity factor is
        // inclusive: 1.0 passes and 1.2 does not.
        QTest::newRow("velocity factor 1.0")
            << encodeTdrMemoryBatch(changed([](TdrResult &r) { r.configuration.velocityFactor = 1.0; }))
            << true;
        // The start time 1e305 is itself a finite double. Turning it into a distance multiplies it
        // by a speed of about 2e8 m/s, which exceeds the double range of about 1.8e308, so the
        // derived axis has to be checked and not just the stored fields.
        QTest::newRow("last distance not finite")
            << encodeTdrMemoryBatch(changed([](TdrResult &r) { r.t0S = 1e305; })) << false;
        // Empty columns and raw texts make the last 32 bytes; replace them by a huge count.
        QTest::newRow("announced count beyond the data") << alteredRecord(sampleResult(0), [](QByteArray &b) {
            b.chop(32);
            b.append(QByteArray::fromHex("7fffffff"));
        }) << false;
        QByteArray wrapped = good;
        // Works from the end towards the front, so an insertion does not move the positions still
        // to come. A text of 100 characters gets line breaks at 90, 80 and so on down to 10.
        for (int i = wrapped.size() - 10; i > 0; i -= 10)
            wrapped.insert(i, '\n');
        QTest::newRow("characters outside the alphabet are skipped") << wrapped << true;
        // Line breaks fill the text up to exactly the limit. They add nothing to the record but do
        // count towards its length, as the next row shows by failing with a single one more.
        QTest::newRow("at the text limit")
            << good + QByteArray(kMaxTdrMemoryBatchTextBytes - good.size(), '\n') << true;
        QTest::newRow("over the text limit")
            << good + QByteArray(kMaxTdrMemoryBatchTextBytes - good.size() + 1, '\n') << false;
    }

    void recordChecks()
    {
        QFETCH(QByteArray, text);
        TdrResult out;
        // A marker that tells a refused record from one that was partly written before the
        // refusal.
        out.source = QStringLiteral("untouched");
        QFETCH(bool, accepted);
        QCOMPARE(decodeTdrMemoryBatch(text, &out), accepted);
        // A refused record leaves the caller's result alone.
        QCOMPARE(out.source, accepted ? QStringLiteral("S11") : QStringLiteral("untouched"));
    }

    void serializedTrace()
    {
        TM m;
        const int id = addLive(m, SParam::S21, TM::FormatPhaseDeg);
        m.setScale(id, 20.0);
        // Only the scale of 20 is set by hand. The comparison covers the whole object, so a key
        // added to the saved form must be added here too. The format is a name in the trace but a
        // number inside ordinaryDisplay, which still holds the plain magnitude settings.
        const QJsonObject expected = stateOf(R"({"traces":[{"id":1,"sParam":"S21","format":"FormatPhaseDeg",
            "refLevel":180,"scale":20,"divisions":10,"refPosDiv":0,"visible":true,"isMemory":false,
            "sourceTraceId":-1,"sweepType":"Frequency","tdrEnabled":false,"tdrMode":"LOWPASS",
            "tdrWindow":"HAMMING","tdrVelocityFactor":0.76,"ordinaryDisplay":{"format":0,"refLevel":0,
            "scale":10,"divisions":10,"refPos":0,"mathEnabled":false,"pairMode":0}}]})");
        // Guards the literal above, since broken JSON would turn into an empty object.
        QVERIFY(!expected.isEmpty());
        // No active trace yet: the key is left out rather than written as 0 or -1.
        QCOMPARE(m.serializeTraces(), expected);
        QVERIFY(m.selectTrace(id));
        QCOMPARE(m.serializeTraces().value(QStringLiteral("activeTraceId")).toInt(), id);
    }

    // Saves a varied setup, restores it through JSON text into a manager that has only the live
    // traces, and expects the second save to equal the first.
    void roundTrip()
    {
        TM saved;
        buildRichManager(saved);
        // A failed check inside buildRichManager returns only from that function, so the test has
        // to stop here itself.
        if (QTest::currentTestFailed())
            return;
        const QJsonObject state = saved.serializeTraces();
        const QJsonArray traces = state.value(QStringLiteral("traces")).toArray();
        QCOMPARE(traces.size(), 6);
        // Index 1 is trace 2, the frozen time-domain memory. Live trace 1 has a result as well but
        // is saved without samples, and so are the ordinary memories 5 and 6.
        QVERIFY(traces.at(1).toObject().contains(QStringLiteral("tdrMemoryBatch")));
        for (int i : {0, 2, 3, 4, 5})
            QVERIFY(!traces.at(i).toObject().contains(QStringLiteral("tdrMemoryBatch")));

        // The plot to restore into holds its live traces 1, 3 and 4 only.
        TM restored;
        for (SParam sp : {SParam::S11, SParam::S12, SParam::S21, SParam::S22})
            addLive(restored, sp);
        // Removing S12 leaves a gap at id 2. New memory traces take the lowest free ids, here 2, 5
        // and 6, which happen to be the saved ones; without the gap the states could not be equal.
        restored.removeTrace(2);
        QVERIFY(restored.restoreTraceState(QJsonDocument(state).toJson()));
        QCOMPARE(restored.serializeTraces(), state);
        QCOMPARE(restored.memoryTraceIds(), (QVector<int>{2, 5, 6}));
        // The name is not among the saved keys, so a memory trace made from the state starts
        // without one.
        QVERIFY(restored.findTrace(6)->name.isEmpty());
        QCOMPARE(restored.pairedMemoryTraceId(3), 5);
        QVERIFY(restored.timeDomainView());
        const TdrResult *frozen = restored.tdrResult(2);
        QVERIFY(frozen);
        QCOMPARE(frozen->impulseReal, saved.tdrResult(2)->impulseReal);
        // The plotted points of the memory are compared as well as the decoded result, because
        // they have to be rebuilt from the record.
        QCOMPARE(restored.traceData(2)->x, saved.traceData(2)->x);
        QCOMPARE(restored.traceData(2)->re, saved.traceData(2)->re);
        QVERIFY(restored.traceDataRevision(2) > 0);
    }

    void newMemoryEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("sParam");
        QTest::addColumn<int>("format");
        QTest::addColumn<double>("refLevel");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("divisions");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("sweepType");
        QTest::addColumn<QString>("warning");
        const int s11 = int(SParam::S11);
        const int s21 = int(SParam::S21);
        // The defaults for the rows below: S11, format 0, reference 0, scale 10 and 10 divisions.
        // Without a visibility key the new trace is disabled.
        QTest::newRow("missing keys") << QByteArray(R"({"id":3,"isMemory":true})") << s11 << 0 << 0.0 << 10.0
                                      << 10 << false << 0 << QString();
        QTest::newRow("every key")
            << QByteArray(R"({"id":9,"isMemory":true,"sParam":"S21","format":"FormatPhaseDeg","refLevel":90,
                "scale":45,"divisions":8,"refPosDiv":4,"visible":true,"sweepType":"Power"})")
            << s21 << 2 << 90.0 << 45.0 << 8 << true << 1 << QString();
        // The key active stands in for visible when that one is missing; the next row has both,
        // and there visible decides.
        QTest::newRow("older active key") << QByteArray(R"({"id":3,"isMemory":true,"active":true})") << s11
                                          << 0 << 0.0 << 10.0 << 10 << true << 0 << QString();
        QTest::newRow("visible wins over active")
            << QByteArray(R"({"id":3,"isMemory":true,"visible":false,"active":true})") << s11 << 0 << 0.0
            << 10.0 << 10 << false << 0 << QString();
        // An unusable scale is ignored and the default of 10 stays, whereas the reference level in
        // the next row is limited to 500 instead of being dropped.
        QTest::newRow("negative scale") << QByteArray(R"({"id":3,"isMemory":true,"scale":-3})") << s11 << 0
                                        << 0.0 << 10.0 << 10 << false << 0 << QString();
        QTest::newRow("dB reference out of range")
            << QByteArray(R"({"id":3,"isMemory":true,"refLevel":900})") << s11 << 0 << 500.0 << 10.0 << 10
            << false << 0 << QString();
        // SWR does not fit a transmission parameter, so the format falls back to 0. The rest of
        // the entry still counts, and the scale of 3 is applied.
        QTest::newRow("reflection format on transmission")
            << QByteArray(R"({"id":3,"isMemory":true,"sParam":"S21","format":"FormatSWR","scale":3})") << s21
            << 0 << 0.0 << 3.0 << 10 << false << 0 << QString();
        // S-parameter names are case-sensitive. The trace is made all the same, as S11, and this
        // is the one row that expects a warning.
        QTest::newRow("lower-case S-parameter")
            << QByteArray(R"({"id":3,"isMemory":true,"sParam":"s21"})") << s11 << 0 << 0.0 << 10.0 << 10
            << false << 0
            << QStringLiteral("TraceManager::setSParamFromString: Invalid S-parameter: \"s21\"");
        QTest::newRow("unknown format name")
            << QByteArray(R"({"id":3,"isMemory":true,"format":"FormatMagnitudeDB"})") << s11 << 0 << 0.0
            << 10.0 << 10 << false << 0 << QString();
        // A number written as text is not converted, so the default of 10 divisions remains.
        QTest::newRow("divisions as text") << QByteArray(R"({"id":3,"isMemory":true,"divisions":"8"})") << s11
                                           << 0 << 0.0 << 10.0 << 10 << false << 0 << QString();
        QTest::newRow("unknown sweep type") << QByteArray(R"({"id":3,"isMemory":true,"sweepType":"Sweep"})")
                                            << s11 << 0 << 0.0 << 10.0 << 10 << false << 0 << QString();
    }

    void newMemoryEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, warning);
        TM m;
        addLive(m, SParam::S11);
        // This does more than silence the message: Qt Test fails the test if the expected warning
        // does not appear.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        QVERIFY(m.deserializeTraces(singleEntry(entry)));
        // Saved ids 3 and 9 both end up as 2, the first free id after the live trace.
        QCOMPARE(m.traceIds(), (QVector<int>{1, 2}));
        const TM::TraceInfo *t = m.findTrace(2);
        QVERIFY(t->isMemory);
        QVERIFY(t->name.isEmpty());
        QTEST(int(t->sParam), "sParam");
        QTEST(int(t->format), "format");
        QTEST(t->refLevel, "refLevel");
        QTEST(t->scale, "scale");
        QTEST(t->divisions, "divisions");
        QTEST(t->enabled, "enabled");
        QTEST(int(t->sweepType), "sweepType");
    }

    // The saved columns describe ordinaryDisplay, the display a trace returns to when TDR is
    // switched off, and not what it shows while TDR is on.
    void liveTdrEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("window");
        QTest::addColumn<double>("velocityFactor");
        QTest::addColumn<int>("savedFormat");
        QTest::addColumn<int>("savedDivisions");
        QTest::addColumn<int>("savedPairMode");
        QTest::addColumn<double>("savedScale");
        QTest::newRow("defaults") << QByteArray(R"({"id":1,"tdrEnabled":true})") << "LOWPASS"
                                  << "HAMMING" << 0.76 << 0 << 10 << 0 << 10.0;
        QTest::newRow("band-pass") << QByteArray(R"({"id":1,"tdrEnabled":true,"tdrMode":"BANDPASS",
                "tdrWindow":"HANN","tdrVelocityFactor":0.66})")
                                   << "BANDPASS"
                                   << "HANN" << 0.66 << 0 << 10 << 0 << 10.0;
        // Mode names must match exactly; another case gives LOWPASS.
        QTest::newRow("mode in other case")
            << QByteArray(R"({"id":1,"tdrEnabled":true,"tdrMode":"bandpass"})") << "LOWPASS"
            << "HAMMING" << 0.76 << 0 << 10 << 0 << 10.0;
        // Out of range means the default of 0.76, not the nearest allowed value.
        QTest::newRow("velocity factor 1.2")
            << QByteArray(R"({"id":1,"tdrEnabled":true,"tdrVelocityFactor":1.2})") << "LOWPASS"
            << "HAMMING" << 0.76 << 0 << 10 << 0 << 10.0;
        QTest::newRow("window not a text")
            << QByteArray(R"({"id":1,"tdrEnabled":true,"tdrWindow":3})") << "LOWPASS"
            << "HAMMING" << 0.76 << 0 << 10 << 0 << 10.0;
        QTest::newRow("saved format 16")
            << QByteArray(R"({"id":1,"tdrEnabled":true,"ordinaryDisplay":{"format":16}})") << "LOWPASS"
            << "HAMMING" << 0.76 << 0 << 10 << 0 << 10.0;
        QTest::newRow("saved group delay")
            << QByteArray(R"({"id":1,"tdrEnabled":true,"ordinaryDisplay":{"format":19,"scale":2}})")
            << "LOWPASS"
            << "HAMMING" << 0.76 << 19 << 10 << 0 << 2.0;
        // These two values are limited instead of reset: 0 divisions become 1 and pair mode 5
        // becomes 2.
        QTest::newRow("saved divisions 0, pair mode 5")
            << QByteArray(R"({"id":1,"tdrEnabled":true,"ordinaryDisplay":{"divisions":0,"pairMode":5}})")
            << "LOWPASS"
            << "HAMMING" << 0.76 << 0 << 1 << 2 << 10.0;
        // A scale of 0 cannot be used. The replacement here is 1, not the 10 seen in the rows with
        // format 0, so it depends on the saved format.
        QTest::newRow("saved scale 0")
            << QByteArray(R"({"id":1,"tdrEnabled":true,"ordinaryDisplay":{"format":7,"scale":0}})")
            << "LOWPASS"
            << "HAMMING" << 0.76 << 7 << 10 << 0 << 1.0;
    }

    void liveTdrEntry()
    {
        QFETCH(QByteArray, entry);
        TM m;
        addLive(m, SParam::S11);
        QVERIFY(m.deserializeTraces(singleEntry(entry)));
        const TM::TraceInfo *t = m.findTrace(1);
        QVERIFY(t->tdrEnabled);
        QVERIFY(m.timeDomainView());
        // The entry names no active trace, yet trace 1 is active once the state is applied.
        QCOMPARE(m.activeTraceId(), 1);
        QTEST(t->tdr.mode, "mode");
        QTEST(t->tdr.window, "window");
        QTEST(t->tdr.velocityFactor, "velocityFactor");
        QTEST(t->ordinaryDisplay.format, "savedFormat");
        QTEST(t->ordinaryDisplay.divisions, "savedDivisions");
        QTEST(t->ordinaryDisplay.pairMode, "savedPairMode");
        QTEST(t->ordinaryDisplay.scale, "savedScale");

        // Switching TDR off gives back the saved display.
        QVERIFY(m.setTraceTdrEnabled(1, false, true));
        // For the saved group delay row, format 19 and scale 2 must now be back on the trace
        // itself.
        QTEST(int(m.findTrace(1)->format), "savedFormat");
        QTEST(m.findTrace(1)->scale, "savedScale");
    }

    // Ids 1 to 4 are taken, so the memory trace saved as 7 becomes 5. The saved active id is not
    // translated along with it: 7 is looked up as it stands, gives the warning, and trace 1
    // becomes active instead.
    void savedIdOfNewMemoryTraceIsNotKept()
    {
        TM m;
        for (SParam sp : {SParam::S11, SParam::S21, SParam::S12, SParam::S22})
            addLive(m, sp);
        QCOMPARE(m.activeTraceId(), -1);
        QTest::ignoreMessage(QtWarningMsg, "TraceManager::selectTrace: traceId 7 not found");
        QVERIFY(m.deserializeTraces(stateOf(R"({"traces":[{"id":7,"isMemory":true,"visible":true}],
                                               "activeTraceId":7})")));
        QCOMPARE(m.memoryTraceIds(), QVector<int>{5});
        QCOMPARE(m.activeTraceId(), 1);
    }

    // Trace 1 is live and trace 2 is a memory. An entry marked as memory is still applied to live
    // trace 1, but an entry without the mark needs a live trace with its id. Entries 2 and 9 are
    // therefore skipped with a warning, and no live trace is created for them.
    void entryKindMustMatch()
    {
        TM m;
        addLive(m, SParam::S11);
        addImportedMemory(m, SParam::S21, QStringLiteral("imported"));
        QTest::ignoreMessage(QtWarningMsg, "deserializeTraces: live trace id 2 not found or mismatched");
        QTest::ignoreMessage(QtWarningMsg, "deserializeTraces: live trace id 9 not found or mismatched");
        QVERIFY(m.deserializeTraces(stateOf(R"({"traces":[{"id":1,"isMemory":true,"scale":5},
            {"id":2,"scale":7},{"id":9,"scale":7}]})")));
        QCOMPARE(m.traceIds(), (QVector<int>{1, 2}));
        QCOMPARE(m.scale(1), 5.0);
        QCOMPARE(m.scale(2), 10.0);
    }

    // What happens to the trace depends on what the id refers to: nothing yet, a memory trace that
    // would be left without its data, or a live trace that can go on without the record.
    void damagedTdrRecord_data()
    {
        QTest::addColumn<int>("entryId");
        QTest::addColumn<QVector<int>>("idsAfter");
        QTest::newRow("new memory trace is not made") << 5 << QVector<int>{1, 2};
        QTest::newRow("existing memory trace is dropped") << 2 << QVector<int>{1};
        QTest::newRow("live trace is kept") << 1 << QVector<int>{1, 2};
    }

    void damagedTdrRecord()
    {
        QFETCH(int, entryId);
        TM m;
        addLive(m, SParam::S11);
        addImportedMemory(m, SParam::S11, QStringLiteral("imported"));
        const QByteArray damaged = alteredRecord(sampleResult(8), [](QByteArray &b) { b.append('\0'); });
        QJsonObject entry{{QStringLiteral("id"), entryId},
                          {QStringLiteral("isMemory"), true},
                          {QStringLiteral("tdrEnabled"), true},
                          {QStringLiteral("tdrMemoryBatch"), QString::fromLatin1(damaged)}};
        // Comes after the damaged entry to show that one bad entry does not stop those behind it.
        // It also means that something could be applied, so the call succeeds.
        const QJsonObject good{{QStringLiteral("id"), 1}, {QStringLiteral("scale"), 5}};
        QVERIFY(m.deserializeTraces(QJsonObject{{QStringLiteral("traces"), QJsonArray{entry, good}}}));
        QTEST(m.traceIds(), "idsAfter");
        // In the row for id 1 the damaged entry asks for TDR, which must not be switched on
        // without a readable record.
        QVERIFY(!m.isTdrEnabled(1));
        QCOMPARE(m.scale(1), 5.0);
    }

    void unusableStateChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Only the start of the message is compared, which leaves room for the parser's own
        // explanation after the colon in the first row.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("warning");
        QTest::newRow("not JSON") << QByteArray(R"({"traces": [)")
                                  << "The trace state is not valid JSON: " << QString();
        QTest::newRow("array document")
            << QByteArray("[]") << "The trace state is not a JSON object" << QString();
        QTest::newRow("empty object") << QByteArray("{}") << "The trace state is empty" << QString();
        QTest::newRow("no traces") << QByteArray(R"({"traces":[]})") << "The trace state holds no traces"
                                   << QString();
        QTest::newRow("traces not an array") << QByteArray(R"({"traces":{"id":1},"activeTraceId":1})")
                                             << "The trace state holds no traces" << QString();
        // Two items that are no objects, a negative id, a fractional id and an id without a
        // matching live trace. Since none can be used, the active id 3 must not be applied either,
        // although trace 3 exists.
        QTest::newRow("no usable entry")
            << QByteArray(R"({"traces":[1,"x",{"id":-1},{"id":2.5},{"id":9}],"activeTraceId":3})")
            << "No trace of the trace state could be applied"
            << "deserializeTraces: live trace id 9 not found or mismatched";
        // The test fills every id beforehand, so there is no place left for another memory trace.
        QTest::newRow("no free id") << QByteArray(R"({"traces":[{"id":20,"isMemory":true}]})")
                                    << "No trace of the trace state could be applied" << QString();
        // Trace 3 exists here as a memory. In damagedTdrRecord such a trace is dropped, but there
        // another entry could be applied; with nothing usable in the state it has to stay.
        QTest::newRow("only a damaged record")
            << QByteArray(
                   R"({"traces":[{"id":3,"isMemory":true,"tdrEnabled":true,"tdrMemoryBatch":"AAAA"}]})")
            << "No trace of the trace state could be applied" << QString();
    }

    void unusableStateChangesNothing()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(QString, warning);
        TM m;
        addLive(m, SParam::S11);
        for (int i = 2; i <= TM::MaxTraces; ++i)
            addImportedMemory(m, SParam::S21, QStringLiteral("m%1").arg(i));
        QVERIFY(m.selectTrace(1));
        const QJsonObject before = m.serializeTraces();
        // The spies are set up after the traces, so they count only signals sent during the
        // restore.
        QSignalSpy added(&m, &TM::traceAdded);
        QSignalSpy removed(&m, &TM::traceRemoved);
        QSignalSpy active(&m, &TM::activeTraceChanged);
        QSignalSpy format(&m, &TM::traceDisplayFormatChanged);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        QString message;
        QVERIFY(!m.restoreTraceState(json, &message));
        QVERIFY2(message.startsWith(error), qPrintable(message));
        QCOMPARE(m.serializeTraces(), before);
        // Counts cannot be negative, so a sum of 0 proves that none of the four signals was sent,
        // not even for a change that was undone again.
        QCOMPARE(added.count() + removed.count() + active.count() + format.count(), 0);
    }
};

// The static object registers the runner before main starts. The test object itself is created
// only when main calls the runner, by which time the QCoreApplication exists. The result of qExec
// is the number of failures, which main adds up.
static TraceTest::Register registerTraceState([](int argc, char **argv) {
    TraceStateTest test;
    return QTest::qExec(&test, argc, argv);
});

#include "tst_tracestate.moc"
