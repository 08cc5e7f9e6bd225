/*
 * Tests the path of a factory calibration between instrument storage and local file: packing it
 * with UID, lengths and CRC32, sending it in chunks or through the file-based job service, and
 * recovering it on connection. Two scripted doubles count calls and inject failures, one below the
 * storage client, the other in place of the whole storage behind the recovery. Other tests run
 * against a simulated server, where later steps build on what earlier ones stored. The naming
 * tests check that serials get distinct file names that fit the file system. A connection check
 * goes along with storage operations, so they can notice a changed device.
 */
#include "calibration/defaultcalibration.h"
#include "calibrationtestdata.h"
#include "factorycal/connectionrecovery.h"
#include "factorycal/factorycalibrationjobclient.h"
#include "factorycal/factorycalibrationrecovery.h"
#include "factorycal/factorycalibrationstorageclient.h"
#include "halyarddevice.h"
#include "tessoradfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace FactoryCalibrationStorage;

namespace {

const ConnectionCheck Connected = [] { return true; };

QByteArray factoryDocument(const QString &uid)
{
    return CalTest::toBytes(CalTest::factoryDocument(uid, CalTest::linearGrid(1e9, 1e8, 21)));
}

// A storage transport that answers from a script, for the limits and retries of the upload.
class ScriptedTransport : public FactoryCalibrationTransport
{
public:
    // By default the storage supports uploads and is empty: infoStatus stays NOT_FOUND until
    // commitWrite.
    StorageCapabilities caps{true, 1, 16777216, 48000};
    PackageMetadata info;
    StorageStatus infoStatus = StorageStatus::NOT_FOUND;
    QVector<int> chunkLengths;
    // How many of the next writeChunk calls answer TIMEOUT. Such a call records nothing, as if the
    // chunk had been lost.
    int timeoutsBeforeSuccess = 0;
    // Added to the reported next offset to imitate a server that has lost count. It is signed, so
    // it could also point backwards.
    qint64 offsetSkew = 0;
    int aborts = 0;
    int begins = 0;
    // Accepted chunks joined in order of arrival. Offsets are not looked at, so equality with the
    // package shows that nothing was sent twice or left out.
    QByteArray written;

    StatusResult queryCapabilities(StorageCapabilities *out) override
    {
        *out = caps;
        return {};
    }
    // The metadata is filled in whatever the status is, so a caller has to look at the status
    // first.
    StatusResult queryInfo(PackageMetadata *out) override
    {
        *out = info;
        return {infoStatus, QString()};
    }
    // The metadata waits in pending, so a query between begin and commit still reports the old
    // state.
    StatusResult beginWrite(const PackageMetadata &m) override
    {
        ++begins;
        pending = m;
        return {};
    }
    ChunkResult writeChunk(quint64 offset, const QByteArray &chunk, quint32) override
    {
        ChunkResult r;
        if (timeoutsBeforeSuccess > 0) {
            --timeoutsBeforeSuccess;
            r.status = StorageStatus::TIMEOUT;
            return r;
        }
        chunkLengths.append(chunk.size());
        written.append(chunk);
        r.status = StorageStatus::OK;
        // Example: offset 0, a chunk of 48000 bytes and a skew of 1 give 48001, where the client
        // expects 48000. The sum is taken signed and then converted back.
        r.nextOffset = quint64(qint64(offset) + chunk.size() + offsetSkew);
        return r;
    }
    // Publishes the pending metadata, so a later client finds the package already there. The
    // argument is not checked.
    StatusResult commitWrite(quint32) override
    {
        info = pending;
        infoStatus = StorageStatus::OK;
        return {};
    }
    // Counts the call and leaves the stored state alone, which lets tests see that a failed upload
    // gives up its open write.
    StatusResult abortWrite() override
    {
        ++aborts;
        return {};
    }
    ChunkResult readChunk(quint64, quint32) override { return {}; }

private:
    PackageMetadata pending;
};

// A storage that answers the recovery's two queries from a script (the last answer repeats) and
// counts how often it was asked.
class ScriptedStorage : public FactoryCalibrationStorageBackend
{
public:
    // Must hold at least one entry, because last() is evaluated on each query, even when the index
    // is in range.
    QVector<StorageStatus> capsAnswers{StorageStatus::OK};
    bool supported = true;
    QVector<StorageStatus> metaAnswers{StorageStatus::NOT_FOUND};
    PackageMetadata stored;
    int capsCalls = 0;
    int metaCalls = 0;
    int reads = 0;

    StatusResult queryCapabilities(StorageCapabilities *out) override
    {
        out->supported = supported;
        // Past the end of the script value() returns its default, the last entry: {BUSY, OK}
        // answers BUSY, OK, OK and so on. The counter goes up either way.
        return {capsAnswers.value(capsCalls++, capsAnswers.last()), QString()};
    }
    StatusResult queryMetadata(PackageMetadata *out) override
    {
        *out = stored;
        return {metaAnswers.value(metaCalls++, metaAnswers.last()), QString()};
    }
    OperationResult write(const Package &, const ConnectionCheck &) override { return {}; }
    OperationResult read(const PackageMetadata &, const ConnectionCheck &) override
    {
        // Reading fails on purpose. A row learns from this count that the recovery went for the
        // stored package, without having to serve a real one.
        ++reads;
        OperationResult r;
        r.status = StorageStatus::READ_FAILED;
        r.message = QStringLiteral("read refused");
        return r;
    }
};

// A large, poorly compressible document so the stored image spans several chunks.
QByteArray bulkyDocument(int bytes)
{
    QByteArray d;
    d.reserve(bytes);
    quint32 x = 12345;
    while (d.size() < bytes) {
        // Unsigned 32-bit arithmetic wraps by definition, so the sequence is the same on each run.
        // The top byte is taken because the low bits of such a generator repeat after few steps.
        x = x * 1103515245u + 12345u;
        d.append(char(x >> 24));
    }
    return d;
}

// Members are destroyed in reverse order, so the device handle is released before the server
// behind it goes away.
struct Server
{
    TessoradFixture fixture;
    HalyardDevice device;

    bool start()
    {
        if (!fixture.start())
            return false;
        vna_device *raw = nullptr;
        vna_device_limits limits{};
        vna_device_info info{};
        if (vna_open(&raw, &limits, &info, "127.0.0.1", fixture.port()) != VNA_OK)
            return false;
        device.reset(raw);
        // An open connection is not enough: the job service makes itself known through this file,
        // and tests that use the exchange directory depend on it. After 10 s start gives up and
        // returns false.
        return QTest::qWaitFor(
            [this] {
                return QFile::exists(QDir(fixture.factoryCalibrationDir()).filePath("device-info.json"));
            },
            10000);
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name without that ending.
class TestFactoryCal : public QObject
{
    Q_OBJECT
private slots:
    void packageRoundTrip()
    {
        // The UID is stored trimmed but compared with regard to case: SN1 opens the package, sn1
        // does not.
        const Package p = encodePackage(QByteArray("x"), QStringLiteral("  SN1 "));
        QVERIFY(p.ok);
        QCOMPARE(p.metadata.deviceUid, QStringLiteral("SN1"));
        QCOMPARE(decodePackage(p.stored, p.metadata, QStringLiteral("SN1")).document, QByteArray("x"));
        QCOMPARE(decodePackage(p.stored, p.metadata, QStringLiteral("sn1")).error,
                 QStringLiteral("Factory calibration device UID does not match"));
        QVERIFY(packageMatchesMetadata(p, p.metadata));

        QCOMPARE(encodePackage(QByteArray(), "SN1").error,
                 QStringLiteral("Calibration data length is invalid"));
        // The limit is 16777216 bytes (16 MiB). One byte more is refused, as is the empty document
        // above.
        QCOMPARE(encodePackage(QByteArray(16777217, 'a'), "SN1").error,
                 QStringLiteral("Calibration data length is invalid"));
        // Blanks are trimmed before the check, so a UID made of them counts as empty.
        QCOMPARE(encodePackage("x", "   ").error, QStringLiteral("Device UID is empty"));

        // A bare zlib stream without the length prefix opens when the lengths are right.
        const QByteArray document = factoryDocument("SN1");
        const Package full = encodePackage(document, "SN1");
        PackageMetadata bare = full.metadata;
        // The first 4 bytes are the big-endian length that qCompress puts in front; without them
        // the zlib stream remains. Length and CRC describe the stored bytes, so both are set again
        // for the shorter data.
        const QByteArray stream = full.stored.mid(4);
        bare.storedLength = quint64(stream.size());
        bare.storedCrc32 = crc32(stream);
        QCOMPARE(decodePackage(stream, bare, "SN1").document, document);

        QByteArray changed = full.stored;
        // Flips one bit and keeps the length, which leaves the CRC32 as the check that has to
        // notice. A CRC32 detects any single changed bit.
        changed[changed.size() - 1] = char(changed.at(changed.size() - 1) ^ 1);
        QCOMPARE(decodePackage(changed, full.metadata, "SN1").error,
                 QStringLiteral("Compressed calibration CRC32 does not match"));
        PackageMetadata v2 = full.metadata;
        v2.protocolVersion = 2;
        QCOMPARE(decodePackage(full.stored, v2, "SN1").error,
                 QStringLiteral("Factory calibration record is unavailable"));
    }

    void forgedLengthPrefixIsNotTrusted()
    {
        const Package p = encodePackage(factoryDocument("SN1"), "SN1");
        QByteArray forged = p.stored;
        // The prefix now claims 2147483647 bytes, far more than the document has. The CRC is
        // computed again over the changed bytes, so the package passes that check and gets as far
        // as decompression.
        qToBigEndian<quint32>(0x7FFFFFFFu, forged.data());
        PackageMetadata m = p.metadata;
        m.storedCrc32 = crc32(forged);
        // Qt Test also fails the test if this message does not appear, so the line shows that
        // qUncompress was reached and gave up on the data.
        QTest::ignoreMessage(QtWarningMsg, "qUncompress: Z_DATA_ERROR: Input data is corrupted");
        const Package opened = decodePackage(forged, m, "SN1");
        QVERIFY(!opened.ok);
        QCOMPARE(opened.error, QStringLiteral("Compressed calibration cannot be decompressed"));
        QVERIFY(opened.document.isEmpty());
    }

    void statusNames()
    {
        QCOMPARE(statusFromName("CONNECTION_CHANGED"), StorageStatus::CONNECTION_CHANGED);
        QCOMPARE(statusFromName("TRANSPORT_ERROR"), StorageStatus::TRANSPORT_ERROR);
        // Names are matched with regard to case, and an unknown one becomes TRANSPORT_ERROR. The
        // result alone therefore cannot tell an unknown word from a real transport error.
        QCOMPARE(statusFromName("busy"), StorageStatus::TRANSPORT_ERROR);
        QCOMPARE(statusFromName(""), StorageStatus::TRANSPORT_ERROR);
    }

    void jobDocuments_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Holds the number behind StorageStatus, for instance 0 for OK, 3 for BUSY and 14 for
        // TRANSPORT_ERROR.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QByteArray id = R"("jobId":"5f0c8c7e-2a43-4d2b-9a0e-0a1b2c3d4e5f")";
        // The lengths, the version and the CRC travel as JSON strings. The rows copy this template
        // before calling replace(), which changes a QByteArray in place.
        const QByteArray meta =
            R"("metadata":{"present":true,"protocolVersion":"1","deviceUid":"SN1","compression":"QT_ZLIB_V1","originalLength":"%1","storedLength":"10","storedCrc32":"%2"})";
        const auto doc = [&](const QByteArray &body) {
            return "{\"schema\":\"FCS_JOB_V1\"," + id + "," + body + "}";
        };
        QTest::newRow("busy service") << doc(R"("status":"BUSY")") << 3 << QString();
        QTest::newRow("transport error is a status")
            << doc(R"("status":"TRANSPORT_ERROR")") << 14 << QString();
        // The parser has to recognise unknown words itself: the row above gives 14 without an
        // error, this one 4 with an error.
        QTest::newRow("unknown word")
            << doc(R"("status":"FINE")") << 4 << "Factory calibration job status is invalid";
        // Apart from the letter case of the CRC, which may be either, this differs from the next
        // row just in 12 being a JSON number. That alone makes the metadata invalid.
        QTest::newRow("length as number")
            << doc(R"("status":"OK","metadata":{"present":true,"protocolVersion":"1","deviceUid":"SN1","compression":"QT_ZLIB_V1","originalLength":12,"storedLength":"10","storedCrc32":"0000ABCD"})")
            << 4 << "Factory calibration result metadata is invalid";
        QTest::newRow("length as digits")
            << doc("\"status\":\"OK\"," + QByteArray(meta).replace("%1", "12").replace("%2", "0000abcd")) << 0
            << QString();
        // 16777217 is one above the 16777216 bytes a document may have.
        QTest::newRow("length above the limit")
            << doc("\"status\":\"OK\"," +
                   QByteArray(meta).replace("%1", "16777217").replace("%2", "0000ABCD"))
            << 4 << "Factory calibration result metadata is invalid";
        // These are four hex digits; the CRC must be written with eight, leading zeros included.
        QTest::newRow("short crc") << doc("\"status\":\"OK\"," +
                                          QByteArray(meta).replace("%1", "12").replace("%2", "ABCD"))
                                   << 4 << "Factory calibration result metadata is invalid";
        // Null is not the same as leaving the key out, which the first two rows do without an
        // error.
        QTest::newRow("null metadata") << doc(R"("status":"OK","metadata":null)") << 4
                                       << "Factory calibration result metadata is invalid";
        // The metadata is valid here, so the payload is at fault: it has 6 characters, while
        // padded Base64 comes in groups of 4.
        QTest::newRow("unpadded payload")
            << doc("\"status\":\"OK\"," + QByteArray(meta).replace("%1", "12").replace("%2", "0000ABCD") +
                   R"(,"payloadBase64":"YWJjZA")")
            << 7 << "Factory calibration result payload is invalid";
        QTest::newRow("other schema") << QByteArray(R"({"schema":"FCS_JOB_V2","status":"OK"})") << 4
                                      << "Factory calibration job JSON is invalid";
    }

    void jobDocuments()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, status);
        QFETCH(QString, error);
        const JobDocument doc = FactoryCalibrationJobClient::parseJobDocument(json, true);
        QCOMPARE(int(doc.status), status);
        QCOMPARE(doc.error, error);
    }

    void uploadLimitsAndOffsets()
    {
        const Package p = encodePackage(bulkyDocument(150000), "SN1");
        QVERIFY(p.ok);
        // With more than 100000 stored bytes, a client that simply followed the limit offered
        // below would send a first chunk of 100000.
        QVERIFY(p.stored.size() > 100000);

        ScriptedTransport wide;
        wide.caps.maxChunkLength = 100000;
        FactoryCalibrationStorageClient client(&wide);
        const OperationResult ok = client.write(p, Connected);
        QCOMPARE(ok.status, StorageStatus::OK);
        // The client has a limit of its own and uses 48000 of the 100000 bytes offered.
        QCOMPARE(wide.chunkLengths.first(), 48000);
        QCOMPARE(wide.written, p.stored);

        // An instrument that already holds the package is not written again.
        FactoryCalibrationStorageClient again(&wide);
        QCOMPARE(again.write(p, Connected).status, StorageStatus::OK);
        QCOMPARE(wide.begins, 1);

        ScriptedTransport skewed;
        // The first chunk is answered with an offset one too high. Going on from there would leave
        // a gap, so the client stops and aborts the open write.
        skewed.offsetSkew = 1;
        FactoryCalibrationStorageClient skewedClient(&skewed);
        const OperationResult bad = skewedClient.write(p, Connected);
        QCOMPARE(bad.status, StorageStatus::INVALID_OFFSET);
        QCOMPARE(bad.message, QStringLiteral("Server returned an unexpected next offset"));
        QCOMPARE(skewed.aborts, 1);

        ScriptedTransport slow;
        // A chunk gets three attempts: after two timeouts the upload still succeeds, while a third
        // one, below, ends it with an abort.
        slow.timeoutsBeforeSuccess = 2;
        FactoryCalibrationStorageClient slowClient(&slow);
        QCOMPARE(slowClient.write(p, Connected).status, StorageStatus::OK);
        ScriptedTransport dead;
        dead.timeoutsBeforeSuccess = 3;
        FactoryCalibrationStorageClient deadClient(&dead);
        QCOMPARE(deadClient.write(p, Connected).status, StorageStatus::TIMEOUT);
        QCOMPARE(dead.aborts, 1);

        ScriptedTransport noChunk;
        // With a chunk length of 0 a transfer could not advance, so writing and reading both
        // refuse it, each with its own message.
        noChunk.caps.maxChunkLength = 0;
        FactoryCalibrationStorageClient noChunkClient(&noChunk);
        QCOMPARE(noChunkClient.write(p, Connected).message,
                 QStringLiteral("Factory calibration capabilities are invalid"));
        QCOMPARE(noChunkClient.read(p.metadata, Connected).message,
                 QStringLiteral("Remote factory calibration limits are invalid"));

        // A UID of 64 UTF-8 bytes never reaches the library.
        CApiFactoryCalibrationTransport unopened(nullptr);
        PackageMetadata longUid = p.metadata;
        longUid.deviceUid = QString(64, QLatin1Char('U'));
        // The transport has no device, so INVALID_UID has to come from a check of the UID made
        // before the device is used.
        QCOMPARE(unopened.beginWrite(longUid).status, StorageStatus::INVALID_UID);
    }

    void safeFileNames()
    {
        // Outer blanks are trimmed; the slash and the inner blank become %2F and %20.
        QCOMPARE(downloadFileName(" a/b c "), QStringLiteral("a%2Fb%20c"));
        QCOMPARE(downloadFileName("   "), QStringLiteral("unknown"));
        // The slash is escaped, so the dots cannot lead out of the calibration directory. A serial
        // of just two dots gets no path at all, and callers must expect the empty string.
        const QString path = defaultCalibrationFilePath(QStringLiteral("../x"));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(defaultCalibrationDir()).absoluteFilePath());
        QVERIFY(defaultCalibrationFilePath(QStringLiteral("..")).isEmpty());
        QCOMPARE(QFileInfo(defaultCalibrationFilePath("SIM0001")).fileName(),
                 QStringLiteral("default_calbrate_SIM0001.cal"));
    }

    void serialsHaveFilesOfTheirOwn_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("name"); // of the default calibration file
        QTest::newRow("plain keeps its name") << "SIM0001"
                                              << "default_calbrate_SIM0001.cal";
        QTest::newRow("underscore keeps its name") << "SIM_0001"
                                                   << "default_calbrate_SIM_0001.cal";
        QTest::newRow("dot and dash keep their name") << "SIM.00-1"
                                                      << "default_calbrate_SIM.00-1.cal";
        QTest::newRow("blank") << "SIM 0001"
                               << "default_calbrate_SIM%200001.cal";
        // Escaping the percent sign itself keeps this serial apart from the one with a blank:
        // SIM%25200001 against SIM%200001.
        QTest::newRow("escape written out") << "SIM%200001"
                                            << "default_calbrate_SIM%25200001.cal";
        QTest::newRow("slash") << "SIM/0001"
                               << "default_calbrate_SIM%2F0001.cal";
        // Shortened names use a tilde to set off the 64 hex digits at their end, so a tilde from
        // the serial must not appear as such.
        QTest::newRow("tilde") << "SIM~0001"
                               << "default_calbrate_SIM%7E0001.cal";
        // Escaping works on the UTF-8 bytes, so this one letter becomes two escapes.
        QTest::newRow("non-ASCII") << QString::fromUtf8("SIM\xc3\x9c") << "default_calbrate_SIM%C3%9C.cal";
    }

    void serialsHaveFilesOfTheirOwn()
    {
        QFETCH(QString, serial);
        QFETCH(QString, name);
        const QString path = defaultCalibrationFilePath(serial);
        QCOMPARE(QFileInfo(path).fileName(), name);
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(defaultCalibrationDir()).absoluteFilePath());
        // The download name is the escaped serial alone. The prefix default_calbrate_ has 17
        // characters and .cal has 4, together 21, so the 28 characters of the first row leave the
        // 7 of SIM0001.
        QCOMPARE(downloadFileName(serial), name.mid(17, name.size() - 21));
        // No other serial of the table shares the file.
        const QStringList serials{"SIM0001",    "SIM_0001", "SIM.00-1", "SIM 0001",
                                  "SIM%200001", "SIM/0001", "SIM~0001", QString::fromUtf8("SIM\xc3\x9c")};
        // The list repeats the serials of the data table, so a new row belongs in both places.
        for (const QString &other : serials) {
            if (other != serial)
                QVERIFY2(defaultCalibrationFilePath(other) != path, qPrintable(other));
        }
    }

    // Serials whose escaped form is too long for one name still get names of their own that the
    // file system takes.
    void longSerialsGetNamesThatFit_data()
    {
        QTest::addColumn<QString>("serial");
        // This letter takes 2 bytes in UTF-8 and so 6 characters once escaped: 84 of them make
        // 504, far above the 255 bytes a file name may have.
        QTest::newRow("84 accented letters") << QString(84, QChar(0xE9));
        // The blanks are enclosed by letters because outer ones would be trimmed. Escaped, the
        // serial has 1 + 79 * 3 + 1 = 239 characters, too many once the 21 of default_calbrate_
        // and .cal are added.
        QTest::newRow("79 blanks inside")
            << QLatin1Char('S') + QString(79, QLatin1Char(' ')) + QLatin1Char('E');
        QTest::newRow("60 CJK") << QString(60, QChar(0x4E2D));
        // 235 + 21 = 256, one byte too many for the default calibration file.
        QTest::newRow("235 plain") << QString(235, QLatin1Char('A'));
        QTest::newRow("300 plain") << QString(300, QLatin1Char('A'));
        // Shares its first 300 characters with the row above, so what is kept of the serial is the
        // same and the digits at the end must tell the two apart.
        QTest::newRow("300 plain, other end") << QString(300, QLatin1Char('A')) + QLatin1Char('B');
        QTest::newRow("escape at the cut") << QString(230, QLatin1Char('A')) + QString(20, QChar(0xE9));
        // The 190-byte prefix of a shortened name ends on an escape's '%', inside it, or after it.
        for (int plain : {189, 188, 190})
            QTest::newRow(qPrintable(QStringLiteral("cut %1 bytes into the escapes").arg(190 - plain)))
                << QString(plain, QLatin1Char('A')) + QString(20, QChar(0xE9));
    }

    void longSerialsGetNamesThatFit()
    {
        QFETCH(QString, serial);
        // The three kinds of name have different fixed parts and so different room for the serial.
        // The loop at the end compares them kind by kind.
        const auto names = [](const QString &s) {
            return QStringList{QFileInfo(defaultCalibrationFilePath(s)).fileName(),
                               QStringLiteral("factory_calibration_download_") + downloadFileName(s) +
                                   QStringLiteral(".cal"),
                               deviceFileName(s)};
        };
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QStringList own = names(serial);
        for (const QString &name : own) {
            QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
            // Creating the file lets the file system itself decide, in a temporary directory
            // instead of the real calibration directory.
            QFile file(dir.filePath(name));
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        }
        // A shortened name keeps whole escapes only, and as much of the serial as that allows.
        const QString device = deviceFileName(serial);
        // Accepts plain characters and complete escapes, then at most one tilde with 64 hex
        // digits. A lone '%' or a tilde elsewhere fails the match.
        static const QRegularExpression whole(QStringLiteral("^([^%~]|%[0-9A-F]{2})*(~[0-9a-f]{64})?$"));
        QVERIFY2(whole.match(device).hasMatch(), qPrintable(device));
        // A cut name has up to 190 + 1 + 64 = 255 bytes. Dropping a broken escape costs at most 2
        // of them, so 253 is the least: 188 letters, the tilde and the digits.
        if (device.contains(QLatin1Char('~')))
            QVERIFY2(device.size() >= 253, qPrintable(device));
        QCOMPARE(QFileInfo(defaultCalibrationFilePath(serial)).absolutePath(),
                 QFileInfo(defaultCalibrationDir()).absoluteFilePath());
        // Every other serial of the table, and neighbours one character off, has names of its own.
        QStringList others{QString(84, QChar(0xE9)),       QString(60, QChar(0x4E2D)),
                           QString(300, QLatin1Char('A')), QString(300, QLatin1Char('A')) + QLatin1Char('B'),
                           QString(235, QLatin1Char('A')), serial.chopped(1),
                           serial + QLatin1Char('A'),      serial + QLatin1Char('~')};
        for (const QString &other : qAsConst(others)) {
            // For some rows the list contains the row's own serial, for which equal names are
            // right.
            if (other == serial)
                continue;
            const QStringList theirs = names(other);
            for (int i = 0; i < own.size(); ++i)
                QVERIFY2(theirs.at(i) != own.at(i), qPrintable(own.at(i)));
        }
    }

    // A serial whose names fit keeps the names it always had, up to the last byte.
    void serialsThatFitKeepTheirNames()
    {
        // These are the greatest lengths that fit into 255 bytes: 234 + 21 here, 222 + 33 for a
        // download file, and 255 for a device name, which has no fixed part. One character more,
        // 256, gets the shortened form.
        const QString fits(234, QLatin1Char('A'));
        QCOMPARE(QFileInfo(defaultCalibrationFilePath(fits)).fileName(),
                 QStringLiteral("default_calbrate_") + fits + QStringLiteral(".cal"));
        QCOMPARE(downloadFileName(QString(222, QLatin1Char('B'))), QString(222, QLatin1Char('B')));
        QCOMPARE(deviceFileName(QString(255, QLatin1Char('C'))), QString(255, QLatin1Char('C')));
        QVERIFY(deviceFileName(QString(256, QLatin1Char('C'))).contains(QLatin1Char('~')));
    }

    void recoveryAgainstServer()
    {
        Server server;
        QVERIFY2(server.start(), qPrintable(server.fixture.errorString()));
        const QString uid = QStringLiteral("SIM0001");
        QTemporaryDir first, second;
        // The directory has to exist for the file written next, which the recovery then finds as
        // the local copy.
        QVERIFY(QDir().mkpath(first.filePath("cache")));
        const QString localFile = first.filePath("cache/default_calbrate_SIM0001.cal");
        QVERIFY(CalTest::writeFile(localFile, factoryDocument(uid)));

        // Nothing stored yet: the valid local file stays usable.
        FactoryCalibrationJobClient jobs(server.fixture.factoryCalibrationDir());
        QVERIFY(jobs.waitForService(Connected, 2000));
        RecoveryResult r =
            recoverFactoryCalibration(jobs, uid, localFile, first.filePath("session"), true, Connected);
        QCOMPARE(r.disposition, RecoveryDisposition::LocalOnly);
        QVERIFY(r.activate);

        // Upload through the job service, then a second instance recovers the same document.
        const OperationResult up = uploadFactoryCalibrationFile(jobs, uid, localFile, Connected);
        QCOMPARE(up.status, StorageStatus::OK);
        int downloads = 0;
        // The first hook runs once per download, so the counter tells a fetched package from a
        // local file that was already right.
        RecoveryHooks hooks{[&downloads] { ++downloads; }, {}};
        r = recoverFactoryCalibration(jobs, uid, localFile, first.filePath("session"), false, Connected,
                                      hooks);
        QCOMPARE(r.disposition, RecoveryDisposition::AlreadyCurrent);
        QCOMPARE(downloads, 0);

        // The cal directory does not exist yet, so the recovery has to create it along with the
        // file.
        const QString otherCache = second.filePath("cal/default_calbrate_SIM0001.cal");
        r = recoverFactoryCalibration(jobs, uid, otherCache, second.filePath("session"), false, Connected,
                                      hooks);
        QCOMPARE(r.disposition, RecoveryDisposition::Downloaded);
        QCOMPARE(downloads, 1);
        QCOMPARE(CalTest::readFile(otherCache), CalTest::readFile(localFile));
        // The temporary download must be gone from the session directory once its content has
        // reached the cache.
        QVERIFY(QDir(second.filePath("session")).entryList(QDir::Files).isEmpty());

        // The same over the SCPI fallback once the service is silenced.
        QCOMPARE(server.fixture.control("SET fcjob.silent 1").left(2), QByteArray("OK"));
        const QString third = second.filePath("third/default_calbrate_SIM0001.cal");
        // Expecting this message shows that the fallback really ran. The file alone could not,
        // since the job service would deliver the same content.
        QTest::ignoreMessage(QtInfoMsg,
                             "[FactoryCal] managed job transport unavailable; using SCPI fallback");
        r = runFactoryCalibrationRecovery(server.device.get(), server.fixture.factoryCalibrationDir(), uid,
                                          third, second.filePath("session"), false, Connected);
        QCOMPARE(r.disposition, RecoveryDisposition::Downloaded);
        QCOMPARE(CalTest::readFile(third), CalTest::readFile(localFile));
        server.fixture.control("SET fcjob.silent 0");
        // The job client is used again below, so wait until the service answers once more.
        QVERIFY(jobs.waitForService(Connected, 2000));

        // A result under another id is refused.
        server.fixture.control("SET fcjob.wrongid 1");
        const OperationResult wrong = jobs.read(up.metadata, Connected);
        QCOMPARE(wrong.message, QStringLiteral("Factory calibration job result ID does not match"));
        server.fixture.control("SET fcjob.wrongid 0");

        // A package of another device: disposition 4, local file untouched.
        const Package foreign = encodePackage(factoryDocument("OTHER1"), "OTHER1");
        CApiFactoryCalibrationTransport transport(server.device.get());
        FactoryCalibrationStorageClient scpi(&transport);
        QCOMPARE(scpi.write(foreign, Connected).status, StorageStatus::OK);
        // The package was written over SCPI, past the job service, which publishes the change
        // later. Without the wait the recovery could still see the old UID.
        QVERIFY(QTest::qWaitFor([&] { return jobs.readServiceInfo().metadata.deviceUid == "OTHER1"; }, 5000));
        const QByteArray before = CalTest::readFile(localFile);
        // Activation is allowed by the caller here, as in the first recovery above, yet a foreign
        // package must also keep the valid local file from being activated.
        r = recoverFactoryCalibration(jobs, uid, localFile, first.filePath("session"), true, Connected);
        QCOMPARE(r.disposition, RecoveryDisposition::Failed);
        QCOMPARE(r.message, QStringLiteral("Stored factory calibration belongs to another device"));
        QVERIFY(!r.activate);
        QCOMPARE(CalTest::readFile(localFile), before);
    }

    // A chunked write left open between its begin and its commit does not block the next upload.
    void uploadAfterAbandonedChunkedWrite()
    {
        Server server;
        QVERIFY2(server.start(), qPrintable(server.fixture.errorString()));
        QTemporaryDir dir;
        const QString local = dir.filePath("default_calbrate_SIM0001.cal");
        QVERIFY(CalTest::writeFile(local, factoryDocument("SIM0001")));
        const Package stale = encodePackage(factoryDocument("SIM0001"), "SIM0001");
        CApiFactoryCalibrationTransport transport(server.device.get());
        // Opens a write and sends neither data nor a commit. The BUSY answer below confirms that
        // the server still holds it open.
        QCOMPARE(transport.beginWrite(stale.metadata).status, StorageStatus::OK);
        QCOMPARE(server.fixture.control("FACTORYCAL GENERATE"), QByteArray("ERROR BUSY"));
        // The expected message shows that the upload went through the job service and not over
        // SCPI.
        QTest::ignoreMessage(QtInfoMsg, "[FactoryCal] writing through managed Server job transport");
        const OperationResult up = runFactoryCalibrationUpload(
            server.device.get(), server.fixture.factoryCalibrationDir(), "SIM0001", local, Connected);
        QVERIFY2(up.status == StorageStatus::OK, qPrintable(up.message));
        QCOMPARE(up.metadata.deviceUid, QStringLiteral("SIM0001"));
    }

    // A start clears what killed runs left: uncollected job results and recovery downloads,
    // and nothing else; a link is removed, not followed.
    void leftoversOfKilledRunsRemoved()
    {
        QTemporaryDir session, exchange, outside;
        const QString target = outside.filePath("keep.json");
        QVERIFY(CalTest::writeFile(target, "{}"));
        for (const QString &name : {QStringLiteral("result-1.json"), QStringLiteral("result-2.json"),
                                    QStringLiteral("request-3.json"), QStringLiteral("device-info.json")})
            QVERIFY(CalTest::writeFile(exchange.filePath(name), "{}"));
        // If the link were followed, the file outside the directory would be lost. Its existence
        // is checked at the end.
        QVERIFY(QFile::link(target, exchange.filePath("result-link.json")));
        // What writers killed halfway leave: QSaveFile's temporaries and a download never checked.
        for (const QString &name :
             {QStringLiteral("result-5.json.Ab12Cd"), QStringLiteral("request-6.json.Zz09Yy"),
              QStringLiteral("working-7.json.Pp33Oo"), QStringLiteral("device-info.json.Qq11Ww"),
              QStringLiteral("factory_calibration_download_SIM0001.cal")})
            QVERIFY(CalTest::writeFile(exchange.filePath(name), "{"));
        for (const QString &name :
             {QStringLiteral("factory_calibration_download_SIM0001.cal"),
              QStringLiteral("factory_calibration_download_SIM0002.cal.Xx22Yy"),
              QStringLiteral("factory_calibration_rollback.cal"), QStringLiteral("current.vnaz")})
            QVERIFY(CalTest::writeFile(session.filePath(name), "x"));

        // In the exchange directory 2 results, the link, 4 temporaries and 1 download make 8. The
        // session directory adds 2 downloads, one of them with a temporary suffix, which gives 10.
        QCOMPARE(removeFactoryCalibrationLeftovers(session.path(), exchange.path()), 10);
        // QDir::System also lists links whose target is gone, so a broken link left behind would
        // show up.
        QCOMPARE(QDir(exchange.path()).entryList(QDir::Files | QDir::System, QDir::Name),
                 (QStringList{"device-info.json", "request-3.json"}));
        QCOMPARE(QDir(session.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{"current.vnaz", "factory_calibration_rollback.cal"}));
        QVERIFY(QFileInfo::exists(target));
        // Empty names must be skipped, because QDir takes an empty path as the current directory
        // and files there could be removed.
        QCOMPARE(removeFactoryCalibrationLeftovers(QString(), QString()), 0);
    }

    void connectionHandlerStep()
    {
        Server server;
        QVERIFY2(server.start(), qPrintable(server.fixture.errorString()));
        QTemporaryDir dir;
        const QString local = dir.filePath("default_calbrate_SIM0001.cal");
        QVERIFY(CalTest::writeFile(local, factoryDocument("SIM0001")));
        // Goes through the callable from connectionRecovery(), to check that the request's fields
        // reach the recovery and that its result is translated back, with the disposition as an
        // int.
        FactoryCalibrationRecoveryRequest request;
        request.device = server.device.get();
        request.serial = QStringLiteral("SIM0001");
        request.defaultCalibrationPath = local;
        request.sessionDirectory = dir.filePath("session");
        request.exchangeDirectory = server.fixture.factoryCalibrationDir();
        request.mayInstall = true;
        request.sameDevice = [] { return true; };
        const FactoryCalibrationRecoveryResult result =
            FactoryCalibrationStorage::connectionRecovery()(request);
        QCOMPARE(result.status, int(RecoveryDisposition::LocalOnly));
        QVERIFY(result.install);
        QCOMPARE(result.path, local);
    }

    // The recovery runs beside the first sweeps only when it needs no session and nothing it can
    // find would be activated.
    void besideCheckAllowsOnlyARecoveryWithNothingToActivate()
    {
        Server server;
        QVERIFY2(server.start(), qPrintable(server.fixture.errorString()));
        QTemporaryDir dir;
        const QString local = dir.filePath("default_calbrate_SIM0001.cal");
        // Neither a device handle nor a session directory is set, so the check has to decide
        // without them.
        FactoryCalibrationRecoveryRequest request;
        request.serial = QStringLiteral("SIM0001");
        request.defaultCalibrationPath = local;
        request.exchangeDirectory = server.fixture.factoryCalibrationDir();
        request.mayInstall = true;
        request.sameDevice = [] { return true; };
        const FactoryCalibrationBesideCheck beside =
            FactoryCalibrationStorage::connectionRecoveryBesideCheck();
        QVERIFY(beside(request)); // nothing stored on either side

        QVERIFY(CalTest::writeFile(local, factoryDocument("SIM0001")));
        QVERIFY(!beside(request)); // the valid local copy would be activated
        request.mayInstall = false;
        QVERIFY(beside(request)); // ... unless nothing is activated at all
        request.mayInstall = true;
        QVERIFY(QFile::remove(local));

        request.sameDevice = [] { return false; };
        QVERIFY(!beside(request)); // the connection is gone
        request.sameDevice = [] { return true; };

        QCOMPARE(server.fixture.control("SET fcjob.silent 1").left(2), QByteArray("OK"));
        QVERIFY(!beside(request)); // no job service: the recovery needs the session
        server.fixture.control("SET fcjob.silent 0");
        FactoryCalibrationJobClient jobs(server.fixture.factoryCalibrationDir());
        // The service needs a moment to answer again. Asking too soon could give the same refusal
        // as above.
        QVERIFY(jobs.waitForService(Connected, 2000));
        QVERIFY(beside(request));

        // Uploading from a file of another name leaves the default calibration path empty, so the
        // stored package alone decides the next check.
        const QString upload = dir.filePath("upload.cal");
        QVERIFY(CalTest::writeFile(upload, factoryDocument("SIM0001")));
        QCOMPARE(uploadFactoryCalibrationFile(jobs, "SIM0001", upload, Connected).status, StorageStatus::OK);
        // The check depends on what the service has published, and that may follow the upload's
        // own answer.
        QVERIFY(QTest::qWaitFor([&] { return jobs.readServiceInfo().metadata.present; }, 5000));
        QVERIFY(!beside(request)); // a stored package would be downloaded and activated
        request.mayInstall = false;
        QVERIFY(beside(request));
    }

    void recoveryRetriesAndFallbacks_data()
    {
        using S = StorageStatus;
        using D = RecoveryDisposition;
        QTest::addColumn<QVector<int>>("caps");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QVector<int>>("meta");
        QTest::addColumn<int>("stored"); // 0 nothing, 1 the local copy, 2 another device's, 3 a newer one
        QTest::addColumn<int>("disposition");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<int>("capsCalls");
        QTest::addColumn<int>("metaCalls");
        QTest::addColumn<int>("reads");
        auto row = [](const char *name, QVector<S> caps, bool supported, QVector<S> meta, int stored, D d,
                      bool usable, int capsCalls, int metaCalls, int reads) {
            // The statuses go into the table as int lists, a type that Qt's meta-type system knows
            // without registration.
            auto codes = [](const QVector<S> &statuses) {
                QVector<int> out;
                for (S status : statuses)
                    out << int(status);
                return out;
            };
            QTest::newRow(name) << codes(caps) << supported << codes(meta) << stored << int(d) << usable
                                << capsCalls << metaCalls << reads;
        };
        // A NOT_FOUND for the metadata is also asked for three times before the local copy is
        // used.
        row("busy twice, then answers", {S::BUSY, S::BUSY, S::OK}, true, {S::NOT_FOUND}, 0, D::LocalOnly,
            true, 3, 3, 0);
        // An OK with empty metadata is a final answer, so one metadata query is enough here.
        row("timeout and transport error are retried", {S::TIMEOUT, S::TRANSPORT_ERROR, S::OK}, true, {S::OK},
            0, D::LocalOnly, true, 3, 1, 0);
        // Without a usable answer about the capabilities the metadata is not queried at all.
        row("unsupported three times", {S::UNSUPPORTED}, true, {S::OK}, 0, D::LocalOnly, true, 3, 0, 0);
        row("not found three times", {S::NOT_FOUND}, true, {S::OK}, 0, D::LocalOnly, true, 3, 0, 0);
        // Retrying and falling back are separate decisions: a refused capability query is not
        // repeated, yet the local copy is still used.
        row("a refusal is not retried", {S::INVALID_METADATA}, true, {S::OK}, 0, D::LocalOnly, true, 1, 0, 0);
        // An OK that says unsupported is treated like the status UNSUPPORTED and asked for three
        // times.
        row("storage that says unsupported", {S::OK}, false, {S::OK}, 0, D::LocalOnly, true, 3, 0, 0);
        // Three busy answers for the metadata fail the recovery, whereas three timeouts in the
        // next row lead to the local copy.
        row("metadata busy", {S::OK}, true, {S::BUSY}, 0, D::Failed, false, 1, 3, 0);
        row("metadata timeout", {S::OK}, true, {S::TIMEOUT}, 0, D::LocalOnly, true, 1, 3, 0);
        row("metadata transport error", {S::OK}, true, {S::TRANSPORT_ERROR}, 0, D::LocalOnly, true, 1, 3, 0);
        // For the metadata, unsupported is final at the first answer, unlike for the capabilities.
        row("metadata unsupported", {S::OK}, true, {S::UNSUPPORTED}, 0, D::LocalOnly, true, 1, 1, 0);
        row("metadata refused", {S::OK}, true, {S::CRC_MISMATCH}, 0, D::Failed, false, 1, 1, 0);
        row("busy, then found", {S::OK}, true, {S::BUSY, S::OK}, 1, D::AlreadyCurrent, true, 1, 2, 0);
        // The UID in the metadata settles this case, so the package itself is not read.
        row("another device's package", {S::OK}, true, {S::OK}, 2, D::Failed, false, 1, 1, 0);
        // A valid local copy that is not the stored package is not current: the stored one is read.
        row("a newer package than the local copy", {S::OK}, true, {S::OK}, 3, D::Failed, false, 1, 1, 1);
    }
    // How the recovery meets a storage that is busy, slow, missing or refusing: which answers it
    // asks again (three times at most), when it falls back to the valid local copy and when it fails.
    void recoveryRetriesAndFallbacks()
    {
        QFETCH(QVector<int>, caps);
        QFETCH(bool, supported);
        QFETCH(QVector<int>, meta);
        QFETCH(int, stored);
        QTemporaryDir dir;
        const QString localFile = dir.filePath("default_calbrate_SN1.cal");
        QVERIFY(CalTest::writeFile(localFile, factoryDocument("SN1")));
        ScriptedStorage storage;
        // The script starts with a default entry. Left in place, it would come before the row's
        // own answers and shift them by one.
        storage.capsAnswers.clear();
        for (int status : caps)
            storage.capsAnswers << StorageStatus(status);
        storage.supported = supported;
        storage.metaAnswers.clear();
        for (int status : meta)
            storage.metaAnswers << StorageStatus(status);
        // Same UID but another frequency grid, so the metadata does not match the local copy and
        // the recovery has to read the package.
        if (stored == 3)
            storage.stored =
                encodePackage(
                    CalTest::toBytes(CalTest::factoryDocument("SN1", CalTest::linearGrid(2e9, 1e8, 21))),
                    "SN1")
                    .metadata;
        else if (stored)
            storage.stored =
                encodePackage(factoryDocument(stored == 1 ? "SN1" : "SN2"), stored == 1 ? "SN1" : "SN2")
                    .metadata;
        RecoveryTimings timings;
        // The rows count retries and do not time them, so a pause of 0 keeps the busy rows fast.
        timings.retryPauseMs = 0;
        const RecoveryResult r = recoverFactoryCalibration(storage, "SN1", localFile, dir.filePath("s"), true,
                                                           Connected, {}, timings);
        // QTEST compares the value with the column of that name in the current row.
        QTEST(int(r.disposition), "disposition");
        QTEST(r.usable, "usable");
        QTEST(storage.capsCalls, "capsCalls");
        QTEST(storage.metaCalls, "metaCalls");
        QTEST(storage.reads, "reads");
    }

    void connectionChangeDuringCapabilityQueryIsAnError()
    {
        QTemporaryDir dir;
        const QString localFile = dir.filePath("default_calbrate_SN1.cal");
        QVERIFY(CalTest::writeFile(localFile, factoryDocument("SN1")));
        ScriptedTransport transport;
        FactoryCalibrationStorageClient client(&transport);
        // The transport answers OK, but the check says that the device has changed. The result is
        // Failed although a valid local copy exists, where a storage without support would fall
        // back to that copy.
        const RecoveryResult r = recoverFactoryCalibration(client, "SN1", localFile, dir.filePath("s"), true,
                                                           [] { return false; });
        QCOMPARE(r.disposition, RecoveryDisposition::Failed);
        QCOMPARE(r.message, QStringLiteral("Device connection changed during capability query"));
        QVERIFY(!r.activate);
    }
};

// Runs the tests in a QCoreApplication, without a GUI. The moc file is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFactoryCal)
#include "tst_factorycal.moc"
