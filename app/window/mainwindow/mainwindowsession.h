#ifndef LUMETRA_MAINWINDOW_MAINWINDOWSESSION_H
#define LUMETRA_MAINWINDOW_MAINWINDOWSESSION_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class ArchivePlotsAdapter;
class DataExportManager;
class DeviceConnectionHandler;
class DeviceInfoWidget;
class PlotContextManager;
class ProjectArchiveManager;
class QTimer;
class SessionStateController;
class SessionUiCoordinator;
class VnaAsyncConfigurator;
class VnaPropertyManager;

namespace Graph {
class LayoutManager;
}

// The window's session side in one place: it owns the archive manager, the state saving, the
// preset and setup coordinator and the data export manager, and keeps the status strip and the
// current-state archive in step with the worker, the properties and the plots.
class MainWindowSession : public QObject
{
    Q_OBJECT
public:
    static constexpr int disconnectNoticeMs = 5000;

    MainWindowSession(VnaAsyncConfigurator *configurator, PlotContextManager *plots,
                      Graph::LayoutManager *layout, VnaPropertyManager *properties, DeviceInfoWidget *strip,
                      QObject *parent = nullptr);
    ~MainWindowSession() override;

    // The handler is made after the archive manager, which it receives.
    void attachConnectionHandler(DeviceConnectionHandler *handler);

    ProjectArchiveManager *archive() const { return m_archive; }
    SessionStateController *state() const { return m_state; }
    SessionUiCoordinator *coordinator() const { return m_coordinator; }
    DataExportManager *dataExport() const { return m_dataExport; }
    QTimer *disconnectNoticeTimer() const { return m_disconnectNoticeTimer; }

    // "Lumetra — <model> — <serial>" from the worker's device information.
    QString windowTitle() const;
    void updateSweepSummary();

    std::function<void(const QString &)> notify; // the shared notification by default

    // A text of the worker for the user: the notification, in the interface's language.
    void showWorkerReport(const QString &message);

public slots:
    void markCalibrationSuccessful(const QString &archiveBaseName);
    void markCalibrationValidity(bool valid);
    void setStoredCalibrationAvailable(bool available);

signals:
    void windowTitleChanged(const QString &title);

private:
    void onConnectionStateChanged(bool connected);

    QPointer<VnaAsyncConfigurator> m_configurator;
    PlotContextManager *m_plots = nullptr;
    QPointer<VnaPropertyManager> m_properties;
    QPointer<DeviceInfoWidget> m_strip;
    std::unique_ptr<ArchivePlotsAdapter> m_archivePlots;
    ProjectArchiveManager *m_archive = nullptr;
    SessionStateController *m_state = nullptr;
    SessionUiCoordinator *m_coordinator = nullptr;
    DataExportManager *m_dataExport = nullptr;
    QTimer *m_disconnectNoticeTimer = nullptr;
    QString m_refusalReason; // the worker's reason for the refusal (or give-up) that follows it
};

#endif
