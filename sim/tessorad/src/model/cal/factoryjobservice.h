#ifndef TESSORAD_MODEL_CAL_FACTORYJOBSERVICE_H
#define TESSORAD_MODEL_CAL_FACTORYJOBSERVICE_H

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QObject>
#include <QSet>

class FactoryStorage;
class Instrument;
class QFileSystemWatcher;
class QTimer;

// The factory calibration job service: the program drops "request-<id>.json" files into the
// exchange folder, we run them against the storage and answer with "result-<id>.json", each
// written aside and renamed so it appears whole. "device-info.json" describes the storage and is
// rewritten whenever the stored package changes.
//
// Control knobs: fcjob.silent (no announcement, requests are left alone), fcjob.delayms (answer
// late), fcjob.wrongid (answer under the job id in upper case), fcjob.wronguid (answer with
// metadata naming another device).
class FactoryJobService : public QObject
{
    Q_OBJECT
public:
    FactoryJobService(Instrument &instrument, const QString &folder, QObject *parent = nullptr);

    QByteArray serviceDocument() const;

private:
    void scan();
    void watchFolder();
    void process(const QString &jobId, const QByteArray &request);
    QJsonObject answer(const QByteArray &request, const QString &jobId) const;
    void writeServiceDocument();
    void onKnobChanged(const QByteArray &key);

    Instrument &m_instrument;
    FactoryStorage &m_storage;
    QDir m_folder;
    QTimer *m_poll = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    QSet<QString> m_inProgress;
};

#endif
