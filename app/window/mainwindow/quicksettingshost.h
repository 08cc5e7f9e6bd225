#ifndef LUMETRA_MAINWINDOW_QUICKSETTINGSHOST_H
#define LUMETRA_MAINWINDOW_QUICKSETTINGSHOST_H

#include "display/settings/quicksettingswidget.h"
#include "scenes/sceneapplication.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class MenuContainer;
class PlotContextManager;
class QWidget;
namespace Graph {
class LayoutManager;
class LayoutManagerProifle;
} // namespace Graph

// The quick page's link to the side menu's calibration page.
class MenuCalibrationLink : public QuickCalibrationLink
{
    Q_OBJECT
public:
    explicit MenuCalibrationLink(MenuContainer *menu, QObject *parent = nullptr);

    void refreshCalibrationState() override;
    bool requestElectronicCalibration(int kind) override;
    bool isCalibrationUnitPresent() const override;

private:
    QPointer<MenuContainer> m_menu;
};

// The window's four plots and their layout, as a scene sees them.
class WindowScenePlotHost : public ScenePlotHost
{
public:
    WindowScenePlotHost(PlotContextManager *plots, Graph::LayoutManager *layout,
                        Graph::LayoutManagerProifle *layoutProfile);

    TraceManager *traceManager(int plot) const override;
    MarkerManager *markerManager(int plot) const override;
    QJsonArray serializePlotStates() const override;
    bool restorePlotStates(const QJsonArray &plots) override;
    bool saveLimitTables(QMap<QString, QByteArray> &tables, QString *error) const override;
    bool restoreLimitTables(const QMap<QString, QByteArray> &tables) override;
    void refreshRequiredSParamMask() override;
    quint8 computeRequiredSParamMask() const override;
    int layoutType() const override;
    void setLayoutType(int type) override;
    int selectedAreaIndex() const override;
    void setSelectedAreaIndex(int index) override;
    bool isFullScreen() const override;
    void switchFullScreen() override;

private:
    QPointer<PlotContextManager> m_plots;
    QPointer<Graph::LayoutManager> m_layout;
    QPointer<Graph::LayoutManagerProifle> m_layoutProfile;
};

// Everything behind the window's "Quick" button: the quick page floating over the plots, its
// calibration link and the scene application with its restore point.
class QuickSettingsHost : public QObject
{
    Q_OBJECT
public:
    // The keypad of the quick page and the limit table editor of the trace pages; both are
    // process-wide, so the window installs them once at start-up.
    static void installSettingsPageHooks();

    QuickSettingsHost(VnaAsyncConfigurator *configurator, MenuContainer *menu, PlotContextManager *plots,
                      Graph::LayoutManager *layout, Graph::LayoutManagerProifle *layoutProfile,
                      QWidget *window, QWidget *placementArea);
    ~QuickSettingsHost() override;

    QuickSettingsWidget *page() const { return m_page; }
    SceneApplication *scenes() const { return m_scenes; }
    // The window's closing and device-switch state: no scene runs while it holds.
    void setBlockedQuery(std::function<bool()> blocked) { m_blocked = std::move(blocked); }

    // Shows the page over the plots when hidden, hides it when shown.
    void toggle();
    // Keeps the shown page over the plot area (window resized or moved).
    void place();

    void applyScenePreset(const QString &sceneId);
    void restoreSceneConfiguration();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool blocked() const { return m_blocked && m_blocked(); }

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_area;
    MenuCalibrationLink *m_link = nullptr;
    std::unique_ptr<WindowScenePlotHost> m_plotHost;
    SceneApplication *m_scenes = nullptr;
    QuickSettingsWidget *m_page = nullptr;
    std::function<bool()> m_blocked;
};

#endif
