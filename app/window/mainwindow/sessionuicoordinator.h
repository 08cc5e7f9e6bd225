#ifndef LUMETRA_MAINWINDOW_SESSIONUICOORDINATOR_H
#define LUMETRA_MAINWINDOW_SESSIONUICOORDINATOR_H

#include "files/atomicfile.h"
#include "mainwindow/scpiclientuicoordinator.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class PlotContextManager;
class ProjectArchiveManager;
class SessionStateController;
class VnaAsyncConfigurator;

namespace Graph {
class GraphRightPanel;
class LayoutManager;
} // namespace Graph

// The view after a preset: local zoom off, touch gestures on, the selected graph in the graph
// tools, plot settings reloaded, the four plots A to D in layout 4, the S-parameter mask anew.
void resetPlotsAfterPreset(PlotContextManager *plots, Graph::LayoutManager *layout,
                           Graph::GraphRightPanel *tools);

// Before a preset: every trace's transform off, so that the lowpass grid it holds the sweep on
// is let go before the instrument takes the factory sweep.
void switchTransformsOffForPreset(PlotContextManager *plots);

// The window's side of presets and setups: the preset handshake with the worker, and setup
// saving and loading through the archive manager. The window supplies its own state and view
// reset through the hooks; everything runs on the GUI thread.
class SessionUiCoordinator : public QObject, public ScpiClientUiCoordinator
{
    Q_OBJECT
public:
    SessionUiCoordinator(VnaAsyncConfigurator *configurator, ProjectArchiveManager *archive,
                         SessionStateController *state, QObject *parent = nullptr);
    ~SessionUiCoordinator() override;

    std::function<bool()> closing;               // the window is closing
    std::function<int()> switchState;            // 0 idle
    std::function<void()> prepareForPreset;      // MenuContainer::prepareForPreset
    std::function<void()> resetViewAfterPreset;  // MainWindow::resetViewAfterPreset
    std::function<void(const QString &)> notify; // a short message to the user

    // The preset handshake, for the user's Preset and for a remote client's.
    bool beginPreset();
    void finishPreset(bool success);
    void cancelPreset();
    // A remote client's setup name, confined to the setups folder.
    bool saveSetup(const QString &path);
    bool loadSetup(const QString &path);

    // ScpiClientUiCoordinator. The forwarding controller hands over its setup path inside the
    // setups folder; only its file name is taken, and a path into another folder is refused.
    bool beginClientPreset() override { return beginPreset(); }
    void finishClientPreset(bool success) override { finishPreset(success); }
    void cancelClientPreset() override { cancelPreset(); }
    bool exportProjectArchive(const QString &path) override;
    bool openProjectArchive(const QString &path) override;

    // The user's own Save Setup and Load Setup (a file dialog): any path.
    bool saveSetupFile(const QString &path, TargetLink link = TargetLink::Follow);
    bool loadSetupFile(const QString &path);

    bool isPresetInProgress() const { return m_presetInProgress; }
    QString setupsFolder() const { return m_setupsFolder; }
    void setSetupsFolder(const QString &folder) { m_setupsFolder = folder; }

    // A remote setup name as a path in folder: a bare file name ending ".vnaz", nothing that
    // leaves the folder. False with a reason otherwise.
    static bool resolveRemoteSetupPath(const QString &name, const QString &folder, QString *path,
                                       QString *error = nullptr);

public slots:
    // The user's Preset action.
    void preset();
    void onPresetOperationFinished(bool success);

private:
    bool blocked() const;

    QPointer<VnaAsyncConfigurator> m_configurator;
    QPointer<ProjectArchiveManager> m_archive;
    QPointer<SessionStateController> m_state;
    bool m_presetInProgress = false;
    QString m_setupsFolder = QStringLiteral("../data/");
};

#endif
