#ifndef LUMETRA_MAINWINDOW_SCENEAPPLICATION_H
#define LUMETRA_MAINWINDOW_SCENEAPPLICATION_H

#include "device/vnaasyncconfigurator.h"
#include "scenes/scenepreset.h"

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class MarkerManager;
class TraceManager;

// What applying a scene needs of the window's four plots and their layout.
class ScenePlotHost
{
public:
    virtual ~ScenePlotHost();
    virtual TraceManager *traceManager(int plot) const = 0;
    virtual MarkerManager *markerManager(int plot) const = 0;
    virtual QJsonArray serializePlotStates() const = 0;
    virtual bool restorePlotStates(const QJsonArray &plots) = 0;
    virtual bool saveLimitTables(QMap<QString, QByteArray> &tables, QString *error) const = 0;
    virtual bool restoreLimitTables(const QMap<QString, QByteArray> &tables) = 0;
    virtual void refreshRequiredSParamMask() = 0;
    virtual quint8 computeRequiredSParamMask() const = 0;
    virtual int layoutType() const = 0;
    virtual void setLayoutType(int type) = 0;
    virtual int selectedAreaIndex() const = 0;
    virtual void setSelectedAreaIndex(int index) = 0;
    virtual bool isFullScreen() const = 0;
    virtual void switchFullScreen() = 0;
};

// A host over four trace models (and optional marker managers) with a remembered layout; the
// plot states are the trace models' saved state.
class TraceModelPlotHost : public ScenePlotHost
{
public:
    TraceModelPlotHost(QList<TraceManager *> traces, QList<MarkerManager *> markers = {});

    TraceManager *traceManager(int plot) const override;
    MarkerManager *markerManager(int plot) const override;
    QJsonArray serializePlotStates() const override;
    bool restorePlotStates(const QJsonArray &plots) override;
    bool saveLimitTables(QMap<QString, QByteArray> &tables, QString *error) const override;
    bool restoreLimitTables(const QMap<QString, QByteArray> &tables) override;
    void refreshRequiredSParamMask() override {}
    quint8 computeRequiredSParamMask() const override;
    int layoutType() const override { return m_layoutType; }
    void setLayoutType(int type) override { m_layoutType = type; }
    int selectedAreaIndex() const override { return m_selectedArea; }
    void setSelectedAreaIndex(int index) override { m_selectedArea = index; }
    bool isFullScreen() const override { return m_fullScreen; }
    void switchFullScreen() override { m_fullScreen = !m_fullScreen; }

private:
    QList<QPointer<TraceManager>> m_traces;
    QList<QPointer<MarkerManager>> m_markers;
    QMap<QString, QByteArray> m_limitTables;
    int m_layoutType = 4;
    int m_selectedArea = 0;
    bool m_fullScreen = false;
};

// The configuration in force before the first scene.
struct SceneRestorePoint
{
    QJsonArray plots;
    QMap<QString, QByteArray> limitTables;
    VnaAsyncConfigurator::AppliedConfig config;
    int layoutType = 4;
    int selectedArea = 0;
    bool fullScreen = false;
};

// Applies scenes for the main window and keeps the restore point of the configuration before
// the first one.
class SceneApplication : public QObject
{
    Q_OBJECT
public:
    enum class MarkerRule { None, Minimum, Maximum };

    // Asks the user to confirm a plan; true means apply. The default shows ApplySceneDialog.
    using Confirm = std::function<bool(const ScenePlan &)>;
    // Modal message: type 4 warning, 5 error. The default is the controls library's dialog.
    using Message = std::function<void(int type, const QString &title, const QString &text)>;

    SceneApplication(VnaAsyncConfigurator *configurator, ScenePlotHost *host, QWidget *dialogParent = nullptr,
                     QObject *parent = nullptr);

    void setScenes(const QList<ScenePreset> &scenes)
    {
        m_scenes = scenes;
        m_scenesSet = true;
    }
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    void setMessage(Message message) { m_message = std::move(message); }
    // The window's closing and device switching state; a scene never runs during either.
    void setBlocked(bool blocked) { m_blocked = blocked; }

    bool sceneRestoreAvailable() const { return m_restoreAvailable; }
    SceneRestorePoint restorePoint() const { return m_restorePoint; }
    // A switch to another instrument forgets the restore point and the follow-ups.
    void forgetRestorePoint();

    // The number of test ports of the connected analyser as its port extension read-back gives it.
    quint32 devicePortCount() const { return m_portCount; }

    static bool isUsableConfig(const VnaAsyncConfigurator::AppliedConfig &config);
    static MarkerRule markerRule(const SceneTrace &trace);

public slots:
    void applyScenePreset(const QString &sceneId);
    void restoreSceneConfiguration();

signals:
    void sceneRestoreAvailabilityChanged(bool available);
    // The window saves its current state after this.
    void stateSaveRequested();
    void notification(const QString &text);

private:
    bool canRun() const;
    bool confirmScene(const ScenePlan &plan);
    bool saveRestorePoint(const QJsonArray &plots);
    bool applyScenePlot(int plot, const ScenePlan &plan, QStringList &skipped, bool &ok);
    bool applySceneTrace(int plot, int id, const SceneTrace &e, bool autoScale);
    void finishScene(const ScenePlan &plan, bool hadRestorePoint, const QStringList &skipped);
    void watchSceneTrace(int plot, int traceId, bool autoScale, MarkerRule rule);
    void disconnectSceneConnections();
    void sendSweep(VnaAsyncConfigurator::Mode mode, VnaAsyncConfigurator::FreqSweepProfile freq,
                   VnaAsyncConfigurator::PowerSweepProfile power);
    void show(int type, const QString &text);

    QPointer<VnaAsyncConfigurator> m_configurator;
    ScenePlotHost *m_host;
    QPointer<QWidget> m_dialogParent;
    QList<ScenePreset> m_scenes;
    bool m_scenesSet = false;
    Confirm m_confirm;
    Message m_message;
    bool m_blocked = false;
    quint32 m_portCount = 0;
    bool m_restoreAvailable = false;
    SceneRestorePoint m_restorePoint;
    QList<QMetaObject::Connection> m_sceneConnections;
};

#endif
