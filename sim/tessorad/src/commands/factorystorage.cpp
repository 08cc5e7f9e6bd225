// Factory calibration storage ("FCS1"). These commands reach us through the client's raw
// exchange without ";*ESR?", so every one of them, the set commands too, answers one line.
#include "model/cal/factorystorage.h"

#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/scpirequest.h"
#include "scpi/scpisession.h"

namespace {

// Storage results are status words: OK is sent as it is, and another word such as BUSY becomes
// ERROR,BUSY.
void replyStatus(ScpiRequest &request, const QByteArray &word)
{
    request.replyLine(word == "OK" ? QByteArrayLiteral("OK") : "ERROR," + word);
}

// Takes digits only, with blanks around them but no sign. Nineteen digits reach
// 9999999999999999999 at most, below the quint64 limit of 18446744073709551615, so the conversion
// cannot overflow. On failure the value is left untouched.
bool parseDecimal(const QByteArray &text, quint64 *value)
{
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 19)
        return false;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    *value = digits.toULongLong();
    return true;
}

// A status word forced through the control channel ("SET fcs.status BUSY"), for fault tests.
QByteArray forcedStatus(const Instrument &instrument)
{
    return instrument.knob("fcs.status").trimmed();
}

} // namespace

void registerFactoryStorageCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;
    // Looked up once and captured by the handlers, so the storage has to live as long as they do.
    FactoryStorage *storage = &FactoryStorage::of(instrument);

    registry.add(":DEVice:FACToryCALibration:CAPabilities?", [model](ScpiRequest &r) {
        if (model->knob("fcs.supported", "1") == "0")
            r.replyLine("FCS1,FALSE,0,0");
        else
            r.replyLine("FCS1,TRUE," + QByteArray::number(FactoryStorage::MaxStoredLength) + ',' +
                        QByteArray::number(FactoryStorage::MaxChunkLength));
    });
    registry.add(":DEVice:FACToryCALibration:INFO?", [model, storage](ScpiRequest &r) {
        if (!forcedStatus(*model).isEmpty())
            return replyStatus(r, forcedStatus(*model));
        const FactoryStorage::Package &p = storage->stored();
        // An empty store answers the same seven fields as a filled one, with no uid and with zero
        // lengths and checksum, so one parser fits both.
        if (!p.present) {
            r.replyLine("FCS1,FALSE,,QT_ZLIB_V1,0,0,00000000");
            return;
        }
        r.replyLine("FCS1,TRUE," + p.uid.toUtf8() + ",QT_ZLIB_V1," + QByteArray::number(p.originalLength) +
                    ',' + QByteArray::number(p.storedLength) + ',' + FactoryStorage::hex8(p.crc));
    });
    registry.add(":DEVice:FACToryCALibration:WRITE:BEGin", [model, storage](ScpiRequest &r) {
        // The forced status is answered before the arguments are read or the storage is used, so
        // it leaves the storage as it was. A forced OK likewise reports success without doing
        // anything.
        if (!forcedStatus(*model).isEmpty())
            return replyStatus(r, forcedStatus(*model));
        const QList<QByteArray> fields = r.argumentText().split(',');
        quint64 original = 0;
        quint64 stored = 0;
        quint32 crc = 0;
        // Only the form is checked here: five fields, two plain decimals and a hex checksum. A
        // comma inside a field makes it six and is refused, as split() knows no quoting.
        if (fields.size() != 5 || !parseDecimal(fields.at(2), &original) ||
            !parseDecimal(fields.at(3), &stored) || !FactoryStorage::parseHex8(fields.at(4).trimmed(), &crc))
            return replyStatus(r, "INVALID_METADATA");
        replyStatus(r, storage->begin(QString::fromUtf8(fields.at(0)), fields.at(1).trimmed(), original,
                                      stored, crc, r.session()));
    });
    registry.add(":DEVice:FACToryCALibration:WRITE:CHUNK", [model, storage](ScpiRequest &r) {
        if (!forcedStatus(*model).isEmpty())
            return replyStatus(r, forcedStatus(*model));
        const QList<QByteArray> fields = r.argumentText().split(',');
        quint64 offset = 0;
        quint32 crc = 0;
        if (fields.size() != 3 || !parseDecimal(fields.at(0), &offset) ||
            !FactoryStorage::parseHex8(fields.at(1).trimmed(), &crc))
            return replyStatus(r, "INVALID_METADATA");
        quint64 next = 0;
        const QByteArray word = storage->chunk(offset, crc, fields.at(2).trimmed(), &next);
        // Success adds the number that chunk() left in next, so this command answers two fields
        // where the other write commands answer a bare OK.
        if (word == "OK")
            r.replyLine("OK," + QByteArray::number(next));
        else
            replyStatus(r, word);
    });
    registry.add(":DEVice:FACToryCALibration:WRITE:COMMit", [model, storage](ScpiRequest &r) {
        if (!forcedStatus(*model).isEmpty())
            return replyStatus(r, forcedStatus(*model));
        quint32 crc = 0;
        // A malformed checksum is answered as COMMIT_FAILED before commit() is called, so the
        // storage does not see the attempt.
        if (!FactoryStorage::parseHex8(r.argumentText().trimmed(), &crc))
            return replyStatus(r, "COMMIT_FAILED");
        replyStatus(r, storage->commit(crc));
    });
    // Ignores the forced status, so a write can still be aborted while fcs.status is set.
    registry.add(":DEVice:FACToryCALibration:WRITE:ABORt",
                 [storage](ScpiRequest &r) { replyStatus(r, storage->abort()); });
    registry.add(":DEVice:FACToryCALibration:READ?", [model, storage](ScpiRequest &r) {
        if (!forcedStatus(*model).isEmpty())
            return replyStatus(r, forcedStatus(*model));
        const QList<QByteArray> fields = r.argumentText().split(',');
        quint64 offset = 0;
        quint64 length = 0;
        if (fields.size() != 2 || !parseDecimal(fields.at(0), &offset) ||
            !parseDecimal(fields.at(1), &length))
            return replyStatus(r, "INVALID_OFFSET");
        QByteArray payload;
        const QByteArray word = storage->read(offset, length, &payload);
        // A failure is a status line but success is a data block, so the client has to tell them
        // apart by the leading # of the block.
        if (word != "OK")
            return replyStatus(r, word);
        r.replyBlock(payload);
    });
}
