#ifndef LUMETRA_DEVICE_SCPITRANSACTIONRECORDS_H
#define LUMETRA_DEVICE_SCPITRANSACTIONRECORDS_H

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// Where an outside SCPI request is carried out: on the client's own state or on the device.
enum class ScpiTransactionSource : quint32 {
    ClientOwned = 0,
    Device = 1,
};

// The outcome of one forwarded SCPI transaction.
struct ScpiTransactionResult
{
    quint64 sequence = 0;
    qint32 status = 0; // 0 success, else the failing vna_error_t or 1
    QByteArray response;
    qint64 queueMs = 0;
    qint64 durationMs = 0;
    bool sessionLost = false;
    bool reconciled = true;
    QString reconcileMessage;
    QString errorMessage;
    quint32 errorCode = 0;
};

Q_DECLARE_METATYPE(ScpiTransactionSource)
Q_DECLARE_METATYPE(ScpiTransactionResult)

#endif
