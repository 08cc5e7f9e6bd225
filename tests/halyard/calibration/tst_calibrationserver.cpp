// Whole procedures against the simulated server: a two-port calibration measured step by step,
// activated, saved and loaded again; kits; the factory calibration package; a firmware update
// through the instrument's restart; setups.
#include "halyard/halyard.h"
#include "halyarddevice.h"
#include "largecalibration.h"
#include "tessoradfixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <zlib.h>

// A call that must succeed; on failure the session's reason is in the report.
#define QVERIFY_OK(call) QVERIFY2((call) == VNA_OK, vna_get_last_error(device.get()))

namespace {

// Ceiling in milliseconds for the waits that depend on the server: a calibration step, the
// disconnect after a firmware update and the reconnect that follows. QTRY_VERIFY_WITH_TIMEOUT and
// the reconnect loop go on as soon as their condition holds, so a large value slows down failing
// runs only.
constexpr int LongTimeoutMs = 30000;

using Device = HalyardDevice;

// Opens a session on the loopback address. A failed open gives an empty Device instead of failing
// the test, which lets the firmware test call this in a loop and the others check the result with
// QVERIFY. The limits are dropped here, so a test that needs them calls vna_open itself.
Device tryOpen(quint16 port, vna_device_info *info = nullptr)
{
    vna_device *device = nullptr;
    vna_device_limits limits{};
    vna_device_info scratch{};
    if (vna_open(&device, &limits, info ? info : &scratch, "127.0.0.1", port) != VNA_OK)
        return Device();
    return Device(device);
}

// The conversion to QByteArray copies the text, so the result stays usable after the session
// reports something else.
QByteArray lastError(const Device &device)
{
    return vna_get_last_error(device.get());
}

// The inner crc32 call with Z_NULL returns zlib's starting value, and the outer one runs over the
// bytes; "123456789" gives 0xCBF43926. The factory test uses it both for single chunks and for the
// whole image.
quint32 crcOf(const QByteArray &bytes)
{
    return quint32(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

// A failed call and a null reply both come back as an empty array, so a comparison with a
// non-empty answer fails in either case. The reply is copied, which keeps it valid after the next
// command.
QByteArray query(const Device &device, const char *command)
{
    const char *reply = nullptr;
    return vna_send_scpi_command(device.get(), command, &reply) == VNA_OK && reply ? QByteArray(reply)
                                                                                   : QByteArray();
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and does so again for each
// data row, so no calibration, kit or stored package passes from one test to the next. Sessions
// are locals of the test functions and go out of scope before cleanup() takes the server down.
class CalibrationServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void calibratesTwoPorts();
    void readsLargestCalibrationWhole_data();
    void readsLargestCalibrationWhole();
    void refusesOversizedSnapshotKeepingSession();
    void abortsMeasurement();
    void loadsKit();
    void storesFactoryPackage();
    void updatesFirmwareThroughRestart();
    void savesAndLoadsSetup();

private:
    bool restartServer(const QByteArray &maxPoints);

    // Replaced by restartServer(), so the port has to be asked of the current fixture after a
    // restart and not kept from before.
    std::unique_ptr<TessoradFixture> m_server;
    // Holds the files a test writes; the directory and its contents are deleted with this object.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// If a check fails here, Qt Test skips the test function, so the tests can rely on a started
// server and a usable directory.
void CalibrationServerTest::init()
{
    m_server = std::make_unique<TessoradFixture>();
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A short measuring time keeps the eight-step calibration quick. The setting belongs to this
    // server: one started by restartServer() does not get it, which is enough there because those
    // tests load calibrations and measure nothing.
    QVERIFY(!m_server->control("SET cal.measure.ms 60").isEmpty());
}

// Runs after a failed test too. The server goes first, so that the directory is not removed while
// the server may still use files in it.
void CalibrationServerTest::cleanup()
{
    m_server.reset();
    m_dir.reset();
}

void CalibrationServerTest::calibratesTwoPorts()
{
    Device device = tryOpen(m_server->port());
    QVERIFY(device);
    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QVERIFY_OK(vna_initiate_calibration(device.get(), VNA_CALIBRATION_SOLT_12, 0, &steps, &count));
    // Eight steps: Open, Short and Load on both ports, the Through and the optional Isolation. The
    // server's own count below is 13, because the plan is a selection from a longer catalogue.
    QCOMPARE(count, 8u);
    QCOMPARE(query(device, ":VNA:CALibration:NUMber?"), QByteArray("13"));

    // Activation before the standards are measured is refused by the server.
    QCOMPARE(vna_activate_calibration(device.get(), VNA_CALIBRATION_SOLT_12), VNA_ERROR);
    QVERIFY(lastError(device).startsWith("failed to activate calibration: SOLT_12"));

    // Starting from 0 makes the first operation number prove itself positive, and the later ones
    // must grow strictly.
    qint64 previous = 0;
    // The position in the plan is not the step's index: positions 0 to 6 carry indices 0 to 6, but
    // position 7, Isolation, carries index 12. Measuring and the mask check below therefore use
    // steps[i].index, while the expected phase goes by position.
    for (uint32_t i = 0; i < count; ++i) {
        qint64 operation = 0;
        QVERIFY2(measureCalibrationStep(device.get(), steps[i].index, &operation, LongTimeoutMs),
                 lastError(device).constData());
        QVERIFY(operation > previous); // every measurement is a new operation
        previous = operation;
        // With count 8, positions 0 to 5 expect WAITING_NEXT. At position 6, the Through, 6 + 2
        // reaches 8 and the phase must be READY; it stays READY after Isolation at position 7.
        vna_calibration_status status{};
        QVERIFY_OK(vna_get_calibration_status(device.get(), &status));
        // One bit per step index, so Isolation sets bit 12, which is 0x1000, and not bit 7.
        QVERIFY(status.measured_steps & (1u << steps[i].index));
        // Ready once every step but the optional isolation one is measured.
        QCOMPARE(status.phase,
                 uint(i + 2 >= count ? VNA_CALIBRATION_PHASE_READY : VNA_CALIBRATION_PHASE_WAITING_NEXT));
    }

    vna_raw_buffer data{};
    // The argument is a step index, not a mask: 6 selects the Through alone, hence the single
    // measurement expected below. The tests of large calibrations pass 0xFFFFFFFF to get the whole
    // set.
    QVERIFY_OK(vna_get_calibration_measurement_data(device.get(), 6, &data));
    const QJsonObject snapshot =
        QJsonDocument::fromJson(QByteArray(static_cast<const char *>(data.data), int(data.size))).object();
    // Released before the checks, because a failing QCOMPARE returns from the function at once.
    // The snapshot was parsed from a copy and does not need the buffer any more.
    vna_release_raw_buffer(&data);
    QCOMPARE(snapshot.value("format").toInt(), 3);
    QCOMPARE(snapshot.value("measurements").toArray().size(), 1);
    QCOMPARE(snapshot.value("measurements").toArray().at(0).toObject().value("type").toString(),
             QString("Through"));

    QVERIFY_OK(vna_activate_calibration(device.get(), VNA_CALIBRATION_SOLT_12));
    vna_calibration_status status{};
    QVERIFY_OK(vna_get_calibration_status(device.get(), &status));
    QCOMPARE(status.phase, uint(VNA_CALIBRATION_PHASE_ACTIVE));
    QCOMPARE(status.active_type, VNA_CALIBRATION_SOLT_12);

    // The blank in the name makes saving and loading depend on the path being sent to the server
    // as one quoted argument.
    const QString path = m_dir->filePath("two port.cal");
    QVERIFY_OK(vna_save_calibration(device.get(), path.toUtf8().constData()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(saved.value("format").toInt(), 3);
    QVERIFY(saved.value("type").toString().startsWith("SOLT"));
    QVERIFY(saved.value("measurements").toArray().size() >= 7); // every standard, isolation optional

    QVERIFY_OK(vna_reset_calibration(device.get()));
    QVERIFY_OK(vna_get_calibration_status(device.get(), &status));
    QCOMPARE(status.phase, uint(VNA_CALIBRATION_PHASE_IDLE));
    QCOMPARE(status.active_type, VNA_CALIBRATION_NONE);
    // The refused save names the file written above. That file is loaded next, so a refusal that
    // emptied or replaced it would show up there.
    QCOMPARE(vna_save_calibration(device.get(), path.toUtf8().constData()), VNA_ERROR);
    QCOMPARE(lastError(device), QByteArray("no active calibration to save"));

    // Starts as NONE, so the comparison after the load proves that the call filled it in.
    vna_calibration_t type = VNA_CALIBRATION_NONE;
    QVERIFY_OK(vna_load_calibration(device.get(), path.toUtf8().constData(), &type));
    QCOMPARE(type, VNA_CALIBRATION_SOLT_12);
    QCOMPARE(vna_load_calibration(device.get(), m_dir->filePath("missing.cal").toUtf8().constData(), &type),
             VNA_ERROR);
    QCOMPARE(lastError(device), QByteArray("failed to load calibration file: FALSE"));
    QCOMPARE(query(device, ":VNA:CALibration:ACTIVE?"), QByteArray("SOLT_12")); // the failed load kept it
}

// Replaces the server with one that reports maxPoints as its largest sweep, or the built-in value
// when the argument is empty. The variable must be set before start() and is removed whether or
// not the start worked, so that servers of later tests begin without it. Call it before opening a
// session, since the old server goes away first.
bool CalibrationServerTest::restartServer(const QByteArray &maxPoints)
{
    m_server.reset();
    if (!maxPoints.isEmpty())
        qputenv("TESSORAD_SIM_MAXPOINTS", maxPoints);
    m_server = std::make_unique<TessoradFixture>();
    const bool started = m_server->start();
    qunsetenv("TESSORAD_SIM_MAXPOINTS");
    return started;
}

void CalibrationServerTest::readsLargestCalibrationWhole_data()
{
    // The measurements column follows from the type: SOLT_12 has three standards on each of two
    // ports plus Through and Isolation, 3 * 2 + 2 = 8, while the one-port file holds just Open,
    // Short and Load.
    QTest::addColumn<QByteArray>("maxPoints"); // TESSORAD_SIM_MAXPOINTS, empty: as built
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("measurements");
    QTest::newRow("as built, two ports with Isolation")
        << QByteArray() << 2 << int(VNA_CALIBRATION_SOLT_12) << 8;
    // At these points only a one-port calibration stays within the file size the server loads.
    QTest::newRow("the simulator's largest, one port")
        << QByteArray("100001") << 1 << int(VNA_CALIBRATION_SOLT_1) << 3;
}

// A calibration at the instrument's most points, far past one ordinary reply, is read whole.
void CalibrationServerTest::readsLargestCalibrationWhole()
{
    QFETCH(QByteArray, maxPoints);
    QFETCH(int, ports);
    QFETCH(int, type);
    QFETCH(int, measurements);
    QVERIFY2(restartServer(maxPoints), qPrintable(m_server->errorString()));
    // Opened directly and not through tryOpen(), because the file is sized from limits.max_points.
    vna_device *handle = nullptr;
    vna_device_limits limits{};
    vna_device_info info{};
    QCOMPARE(vna_open(&handle, &limits, &info, "127.0.0.1", m_server->port()), VNA_OK);
    Device device(handle);
    QVERIFY(limits.max_points >= 10001);
    // With a configured maximum the session must report exactly that number. This also proves that
    // the environment variable reached the server; otherwise the large row would quietly test the
    // built-in size.
    QVERIFY(maxPoints.isEmpty() || limits.max_points == maxPoints.toUInt());

    LargeCalibrationShape shape;
    shape.points = int(limits.max_points);
    shape.ports = ports;
    const QString path = m_dir->filePath("largest.cal");
    QString error;
    QVERIFY2(writeLargeSoltCalibration(path, shape, &error), qPrintable(error));
    // More than 1 MiB on disk, and the snapshot is held to the same bound below, so neither row
    // can pass with a small calibration.
    QVERIFY(QFileInfo(path).size() > 1048576);
    vna_calibration_t loaded = VNA_CALIBRATION_NONE;
    QVERIFY_OK(vna_load_calibration(device.get(), path.toUtf8().constData(), &loaded));
    QCOMPARE(int(loaded), type);

    vna_raw_buffer data{};
    QVERIFY_OK(vna_get_calibration_measurement_data(device.get(), 0xFFFFFFFFu, &data));
    QVERIFY(data.size > 1048576);
    QJsonParseError parse{};
    // fromRawData() wraps the session's buffer without copying it, so the release has to wait
    // until fromJson() has returned. The parse error is checked after the release, so a failed
    // check does not skip it.
    const QJsonObject snapshot =
        QJsonDocument::fromJson(QByteArray::fromRawData(static_cast<const char *>(data.data), int(data.size)),
                                &parse)
            .object();
    vna_release_raw_buffer(&data);
    QCOMPARE(parse.error, QJsonParseError::NoError);
    const QJsonArray taken = snapshot.value("measurements").toArray();
    QCOMPARE(taken.size(), measurements);
    // Counting the points of each measurement finds data lost inside the set, which the number of
    // measurements alone would not show.
    for (const QJsonValue &m : taken)
        QCOMPARE(m.toObject().value("data").toObject().value("points").toArray().size(), shape.points);
    QCOMPARE(query(device, ":VNA:CALibration:ACTIVE?"), QByteArray(ports == 1 ? "SOLT_1" : "SOLT_12"));
}

// A snapshot larger than the instrument's points can explain is refused, and the session stays:
// the reply is read away, so the next command gets its own answer.
void CalibrationServerTest::refusesOversizedSnapshotKeepingSession()
{
    // The instrument now claims 2 points while the file below holds 1001. Loading it succeeds; the
    // refusal comes when the client reads the snapshot and measures it against a limit derived
    // from those 2 points.
    QVERIFY2(restartServer("2"), qPrintable(m_server->errorString()));
    Device device = tryOpen(m_server->port());
    QVERIFY(device);
    LargeCalibrationShape shape;
    shape.points = 1001;
    const QString path = m_dir->filePath("oversized.cal");
    QString error;
    QVERIFY2(writeLargeSoltCalibration(path, shape, &error), qPrintable(error));
    QVERIFY_OK(vna_load_calibration(device.get(), path.toUtf8().constData(), nullptr));

    vna_raw_buffer data{};
    QCOMPARE(vna_get_calibration_measurement_data(device.get(), 0xFFFFFFFFu, &data), VNA_ERROR);
    // A refused read leaves the buffer empty, so there is nothing to release on this path.
    QVERIFY(!data.data);
    QCOMPARE(data.size, uint64_t(0));
    QCOMPARE(lastError(device),
             QByteArray("calibration data snapshot exceeds 1065216 bytes, the limit for an "
                        "instrument of 2 points"));
    QVERIFY(vna_is_connected(device.get()));
    QCOMPARE(query(device, ":VNA:CALibration:ACTIVE?"), QByteArray("SOLT_12"));
}

void CalibrationServerTest::abortsMeasurement()
{
    // Ten minutes instead of the 60 ms from init(), so the measurement is still running when the
    // status is read, a second start is tried and the abort is sent.
    QVERIFY(!m_server->control("SET cal.measure.ms 600000").isEmpty());
    Device device = tryOpen(m_server->port());
    QVERIFY(device);
    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QVERIFY_OK(vna_initiate_calibration(device.get(), VNA_CALIBRATION_OSL_1, 0, &steps, &count));
    QVERIFY_OK(vna_start_measurement_step(device.get(), 0));
    vna_calibration_measurement_status progress{};
    QVERIFY_OK(vna_get_calibration_measurement_status(device.get(), &progress));
    QVERIFY(progress.valid);
    // Starting does not wait for the server to begin, so the status may still be PENDING when it
    // is read.
    QVERIFY(progress.state == VNA_MEASUREMENT_STATE_PENDING ||
            progress.state == VNA_MEASUREMENT_STATE_MEASURING);
    // A second start while one runs is refused and says so.
    QCOMPARE(vna_start_measurement_step(device.get(), 1), VNA_ERROR);
    QVERIFY(lastError(device).startsWith(
        "failed to start calibration measurement (local step 1, server index 1"));

    // The abort names the operation it means by the number from the status. Adding 5 to that
    // number below gives one that does not match, and the call is refused.
    QVERIFY_OK(vna_abort_calibration_measurement(device.get(), uint64_t(progress.operation)));
    QVERIFY_OK(vna_get_calibration_measurement_status(device.get(), &progress));
    QCOMPARE(progress.state, int(VNA_MEASUREMENT_STATE_ABORTED));
    QCOMPARE(query(device, ":VNA:CALibration:BUSy?"), QByteArray("FALSE"));
    QCOMPARE(vna_abort_calibration_measurement(device.get(), uint64_t(progress.operation) + 5), VNA_ERROR);
    QVERIFY(lastError(device).startsWith("failed to abort calibration measurement: "));
}

void CalibrationServerTest::loadsKit()
{
    Device device = tryOpen(m_server->port());
    QVERIFY(device);
    const QJsonArray standards{
        QJsonObject{{"type", "Open"}, {"params", QJsonObject{{"name", "Kit Open"}}}},
        QJsonObject{{"type", "Short"}, {"params", QJsonObject{{"name", "Kit Short"}}}},
        QJsonObject{{"type", "Load"}, {"params", QJsonObject{{"name", "Kit Load"}}}},
        QJsonObject{{"type", "Through"}, {"params", QJsonObject{{"name", "Kit Thru"}}}},
    };
    const QString path = m_dir->filePath("kit.calkit");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"calkit", QJsonObject{{"standards", standards}}}}).toJson());
    // Closing writes out the buffered data before the server is asked to read the file.
    file.close();

    QVERIFY_OK(vna_load_calikit(device.get(), path.toUtf8().constData()));
    char name[512] = "stale";
    QVERIFY_OK(vna_query_calkit_filename(device.get(), name, sizeof name));
    QCOMPARE(QString::fromUtf8(name), path);
    // Six bytes hold five characters and the terminating NUL. A longer name is cut to fit and the
    // call still succeeds, so success alone does not tell a caller that the name is complete.
    char small[6];
    QVERIFY_OK(vna_query_calkit_filename(device.get(), small, sizeof small));
    QCOMPARE(QByteArray(small), path.toUtf8().left(5));

    const vna_calibration_step *steps = nullptr;
    uint32_t count = 0;
    QVERIFY_OK(vna_initiate_calibration(device.get(), VNA_CALIBRATION_OSL_1, 0, &steps, &count));
    // The kit's names appear under the catalogue's step numbers: 0 is Open on port 1, and 6 is the
    // Through.
    QCOMPARE(query(device, ":VNA:CAL:STANDARD? 0"), QByteArray("Kit Open"));
    QCOMPARE(query(device, ":VNA:CAL:STANDARD? 6"), QByteArray("Kit Thru"));

    QCOMPARE(vna_load_calikit(device.get(), m_dir->filePath("none.calkit").toUtf8().constData()), VNA_ERROR);
    QCOMPARE(lastError(device), QByteArray("failed to load calibration kit: FALSE"));
}

void CalibrationServerTest::storesFactoryPackage()
{
    Device device = tryOpen(m_server->port());
    QVERIFY(device);
    vna_factory_cal_capabilities caps{};
    QVERIFY_OK(vna_factory_cal_query_capabilities(device.get(), &caps));
    QVERIFY(caps.supported);
    QCOMPARE(caps.max_chunk_length, 48000u);

    vna_factory_cal_info info{};
    vna_factory_cal_status_t status = VNA_FACTORY_CAL_OK;
    // Two results come back: the return value tells whether the exchange worked, and status holds
    // the storage's answer. An empty storage is a successful call with NOT_FOUND.
    QVERIFY_OK(vna_factory_cal_query_info(device.get(), &info, &status));
    QCOMPARE(status, VNA_FACTORY_CAL_NOT_FOUND);
    QCOMPARE(info.present, uint8_t(0));

    // 100000 bytes do not divide evenly by the chunk length of 48000, so the transfer takes chunks
    // of 48000, 48000 and 4000 bytes. The fixed seed gives the same bytes on each run.
    QByteArray image(100000, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : image)
        byte = char(generator.bounded(256));
    vna_factory_cal_metadata metadata{};
    metadata.size = sizeof metadata;
    metadata.protocol_version = 1;
    metadata.present = 1;
    qstrcpy(metadata.device_uid, "SIM0001-UID");
    metadata.compression = VNA_FACTORY_CAL_COMPRESSION_QT_ZLIB_V1;
    metadata.original_length = 250000;
    metadata.stored_length = uint64_t(image.size());
    metadata.stored_crc32 = crcOf(image);

    // A UID that fills all 64 bytes has no room for its NUL and never leaves the client.
    vna_factory_cal_metadata wide = metadata;
    memset(wide.device_uid, 'U', sizeof wide.device_uid);
    QCOMPARE(vna_factory_cal_begin_write(device.get(), &wide, &status), VNA_ERROR);
    QCOMPARE(status, VNA_FACTORY_CAL_INVALID_METADATA);
    QCOMPARE(lastError(device), QByteArray("invalid factory calibration metadata"));

    QVERIFY_OK(vna_factory_cal_begin_write(device.get(), &metadata, &status));
    QCOMPARE(status, VNA_FACTORY_CAL_OK);
    // The offset goes 0, 48000, 96000, 100000. It moves on only after a chunk was accepted, so the
    // first chunk is sent twice at offset 0: damaged, then intact. mid() shortens the last chunk
    // to what is left.
    uint64_t offset = 0;
    bool flipped = false;
    while (offset < uint64_t(image.size())) {
        const QByteArray chunk = image.mid(int(offset), int(caps.max_chunk_length));
        uint64_t next = 0;
        if (!flipped) {
            // One chunk damaged on the way: the server's CRC check catches it, nothing is taken.
            QByteArray damaged = chunk;
            // Flips one bit while the CRC sent along is still that of the intact chunk; a CRC-32
            // detects any single-bit change.
            damaged[17] = char(damaged[17] ^ 0x40);
            QCOMPARE(vna_factory_cal_write_chunk(device.get(), offset, damaged.constData(),
                                                 uint64_t(damaged.size()), crcOf(chunk), &next, &status),
                     VNA_OK);
            QCOMPARE(status, VNA_FACTORY_CAL_CRC_MISMATCH);
            flipped = true;
        }
        QCOMPARE(vna_factory_cal_write_chunk(device.get(), offset, chunk.constData(), uint64_t(chunk.size()),
                                             crcOf(chunk), &next, &status),
                 VNA_OK);
        QCOMPARE(status, VNA_FACTORY_CAL_OK);
        QCOMPARE(next, offset + uint64_t(chunk.size()));
        offset = next;
    }
    // Commits with the CRC of the whole image, unlike the chunk calls, which carry the CRC of
    // their own bytes.
    QVERIFY_OK(vna_factory_cal_commit_write(device.get(), metadata.stored_crc32, &status));
    QCOMPARE(status, VNA_FACTORY_CAL_OK);

    QVERIFY_OK(vna_factory_cal_query_info(device.get(), &info, &status));
    QCOMPARE(status, VNA_FACTORY_CAL_OK);
    QCOMPARE(QByteArray(info.device_uid), QByteArray("SIM0001-UID"));
    QCOMPARE(info.stored_length, metadata.stored_length);
    QCOMPARE(info.original_length, metadata.original_length);
    QCOMPARE(info.stored_crc32, metadata.stored_crc32);

    QByteArray readBack;
    while (uint64_t(readBack.size()) < info.stored_length) {
        const uint32_t length =
            uint32_t(qMin<uint64_t>(48000, info.stored_length - uint64_t(readBack.size())));
        vna_raw_buffer data{};
        QVERIFY_OK(
            vna_factory_cal_read_chunk(device.get(), uint64_t(readBack.size()), length, &data, &status));
        QCOMPARE(status, VNA_FACTORY_CAL_OK);
        readBack.append(static_cast<const char *>(data.data), int(data.size));
        vna_release_raw_buffer(&data);
    }
    QCOMPARE(readBack, image);

    vna_raw_buffer data{};
    // The two limits are enforced in different places. A length of 48001 is one above the chunk
    // maximum and the call itself fails. Bytes 99999 to 100003 run past the 100000 stored, which
    // is a successful call with INVALID_OFFSET and no data.
    QCOMPARE(vna_factory_cal_read_chunk(device.get(), 0, 48001, &data, &status), VNA_ERROR);
    QCOMPARE(lastError(device), QByteArray("invalid factory calibration read range"));
    QVERIFY_OK(vna_factory_cal_read_chunk(device.get(), 99999, 5, &data, &status));
    QCOMPARE(status, VNA_FACTORY_CAL_INVALID_OFFSET);
    QVERIFY(!data.data);
}

void CalibrationServerTest::updatesFirmwareThroughRestart()
{
    // These settings must be in place before the update: short update steps, a restart long enough
    // for the lost connection to be noticed, and the revision that the new session has to report
    // at the end.
    QVERIFY(!m_server->control("SET firmware.update.stepms 20").isEmpty());
    QVERIFY(!m_server->control("SET firmware.restart.ms 1500").isEmpty());
    QVERIFY(!m_server->control("SET firmware.update.revision 2.4.0").isEmpty());
    const QString image = m_dir->filePath("image.bin");
    // The image is 1024 bytes long: 4 of magic, 20 zeros and 1000 of filler.
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An image the simulated hardware's boot loader takes: its magic, then the body.
    file.write(QByteArray("KWB5") + QByteArray(20, '\0') + QByteArray(1024 - 24, '\x5a'));
    file.close();

    Device device = tryOpen(m_server->port());
    QVERIFY(device);
    bool supported = false;
    QVERIFY_OK(vna_query_firmware_update_capability(device.get(), &supported));
    QVERIFY(supported);

    // A refused update must leave the session usable, as the real update below runs on the same
    // one.
    QCOMPARE(vna_update_firmware(device.get(), m_dir->filePath("missing.bin").toUtf8().constData(), 0),
             VNA_ERROR);
    QCOMPARE(lastError(device), QByteArray("firmware update returned SCPI error status: 16"));

    QVector<int> reported;
    // A lambda without captures converts to the plain function pointer the C interface takes, so
    // the list travels through the user pointer. The percentages may repeat but not fall, and must
    // end at 100.
    const auto record = [](int percent, void *user) { static_cast<QVector<int> *>(user)->append(percent); };
    QCOMPARE(
        vna_update_firmware_with_progress(device.get(), image.toUtf8().constData(), 0, record, &reported),
        VNA_OK);
    QVERIFY(!reported.isEmpty());
    QCOMPARE(reported.last(), 100);
    QVERIFY(std::is_sorted(reported.begin(), reported.end()));

    // The instrument restarts: the session goes, and a new one sees the new revision.
    QTRY_VERIFY_WITH_TIMEOUT(!vna_is_connected(device.get()), LongTimeoutMs);
    device.reset();
    vna_device_info info{};
    // The server refuses connections while it restarts; keep asking until it takes one again.
    QDeadlineTimer deadline(LongTimeoutMs);
    // Each failed attempt assigns an empty Device, so the loop ends either with a session or at
    // the deadline, and the check after it tells the two apart.
    while (!(device = tryOpen(m_server->port(), &info)) && !deadline.hasExpired())
        QTest::qWait(50);
    QVERIFY(device);
    QCOMPARE(QByteArray(info.firmware_revision), QByteArray("2.4.0"));
}

void CalibrationServerTest::savesAndLoadsSetup()
{
    Device device = tryOpen(m_server->port());
    QVERIFY(device);
    const QString path = m_dir->filePath("bench setup.json");
    QVERIFY_OK(vna_save_setup(device.get(), path.toUtf8().constData()));
    QVERIFY(QFile::exists(path));
    QVERIFY_OK(vna_load_setup(device.get(), path.toUtf8().constData()));
    QCOMPARE(vna_load_setup(device.get(), m_dir->filePath("absent.json").toUtf8().constData()), VNA_ERROR);
    QCOMPARE(lastError(device), QByteArray("failed to load setup: FALSE"));
}

// Runs under a QCoreApplication, so no display is needed. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CalibrationServerTest)
#include "tst_calibrationserver.moc"
