/*
 * Places the quick settings page over the plots and connects it to the rest of the window.
 * Calibration requests go from the page through a link object to the menu's calibration page, and
 * the states come back by the same link. Scene requests go to the scene application, which reads
 * and changes the plots and the layout through a plot host. The host object creates these parts in
 * the order they need each other, tells the scene application before each request whether the
 * window is blocked, and keeps the page at the top right as the window resizes.
 */
#include "mainwindow/quicksettingshost.h"

#include "display/contexts/plotcontextmanager.h"
#include "display/settings/rectangulartracesettingswidget.h"
#include "files/limittabledialog.h"
#include "graph/layoutmanager.h"
#include "graph/layoutmanagerprofile.h"
#include "mainwindow/menucontainer.h"
#include "scenes/scenepanel.h"

#include <QEvent>
#include <QWidget>
#include <presentation/input/baseunitadapter.h>
#include <presentation/input/touchnumkeyboard.h>
#include <propertybinding/propertybinding.h>
#include <propertysystem/iproperty.h>
#include <propertysystem/propertymetadata.h>

// Without a menu the link still works as an object: it sends no signals and refuses requests.
MenuCalibrationLink::MenuCalibrationLink(MenuContainer *menu, QObject *parent)
    : QuickCalibrationLink(parent), m_menu(menu)
{
    if (!menu)
        return;
    connect(menu, &MenuContainer::electronicCalibrationQuickStateChanged, this,
            &QuickCalibrationLink::electronicCalibrationQuickStateChanged);
    // A lambda is needed here because the link's signal carries the target as an int, while the
    // menu's carries the enum.
    connect(menu, &MenuContainer::electronicCalibrationQuickProgressChanged, this,
            [this](CalibrationPanel::QuickElectronicCalibration target, bool visible, int percent) {
                emit electronicCalibrationQuickProgressChanged(int(target), visible, percent);
            });
}

void MenuCalibrationLink::refreshCalibrationState()
{
    if (m_menu)
        m_menu->refreshCalibrationState();
}

bool MenuCalibrationLink::requestElectronicCalibration(int kind)
{
    // The number is checked before the cast. This relies on AutomaticSolt being the lowest and
    // OnePortSolt the highest enumerator; a kind added outside them would be refused.
    if (!m_menu || kind < CalibrationPanel::AutomaticSolt || kind > CalibrationPanel::OnePortSolt)
        return false;
    return m_menu->requestElectronicCalibration(CalibrationPanel::QuickElectronicCalibration(kind));
}

bool MenuCalibrationLink::isCalibrationUnitPresent() const
{
    const CalibrationPanel *panel = m_menu ? m_menu->calibrationPanel() : nullptr;
    // Without a calibration page the unit counts as present: only an existing page can report it
    // missing.
    return !panel || panel->hasCalibrationUnit();
}

// The three pointers are borrowed, and the methods check the one they use, falling back to a
// neutral answer when it is null.
WindowScenePlotHost::WindowScenePlotHost(PlotContextManager *plots, Graph::LayoutManager *layout,
                                         Graph::LayoutManagerProifle *layoutProfile)
    : m_plots(plots), m_layout(layout), m_layoutProfile(layoutProfile)
{
}

TraceManager *WindowScenePlotHost::traceManager(int plot) const
{
    // context() is dereferenced right away, so the index is limited to 0 up to PlotCount - 1
    // first.
    if (!m_plots || plot < 0 || plot >= PlotContextManager::PlotCount)
        return nullptr;
    return m_plots->context(plot)->traceManager;
}

MarkerManager *WindowScenePlotHost::markerManager(int plot) const
{
    if (!m_plots || plot < 0 || plot >= PlotContextManager::PlotCount)
        return nullptr;
    return m_plots->context(plot)->markerManager;
}

QJsonArray WindowScenePlotHost::serializePlotStates() const
{
    return m_plots ? m_plots->serializePlotStates() : QJsonArray();
}

bool WindowScenePlotHost::restorePlotStates(const QJsonArray &plots)
{
    return m_plots && m_plots->restorePlotStates(plots);
}

bool WindowScenePlotHost::saveLimitTables(QMap<QString, QByteArray> &tables, QString *error) const
{
    // Cleared first, so a failed save leaves an empty map and not the tables of an earlier call.
    // Having no plots counts as success with nothing to save.
    tables.clear();
    if (!m_plots)
        return true;
    QHash<QString, QByteArray> files;
    if (!m_plots->saveLimitTables(&files, error))
        return false;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        tables.insert(it.key(), it.value());
    return true;
}

bool WindowScenePlotHost::restoreLimitTables(const QMap<QString, QByteArray> &tables)
{
    // Unlike saving, restoring without plots is a failure, because the given tables would have
    // nowhere to go.
    if (!m_plots)
        return false;
    QHash<QString, QByteArray> files;
    for (auto it = tables.cbegin(); it != tables.cend(); ++it)
        files.insert(it.key(), it.value());
    return m_plots->restoreLimitTables(files);
}

void WindowScenePlotHost::refreshRequiredSParamMask()
{
    if (m_plots)
        m_plots->refreshRequiredSParamMask();
}

quint8 WindowScenePlotHost::computeRequiredSParamMask() const
{
    // Without plots to ask, all S-parameters are requested, so none that is needed can be left
    // out.
    return m_plots ? m_plots->computeRequiredSParamMask() : VnaAsyncConfigurator::AllSParamsMask;
}

int WindowScenePlotHost::layoutType() const
{
    return m_layout ? int(m_layout->layoutType()) : 4;
}

void WindowScenePlotHost::setLayoutType(int type)
{
    // Through the profile when there is one, so the graph page's layout choice follows.
    if (m_layoutProfile && m_layoutProfile->layoutTypeProfile())
        m_layoutProfile->layoutTypeProfile()->setValue(Graph::LayoutType(type));
    else if (m_layout)
        m_layout->setLayoutType(type);
}

int WindowScenePlotHost::selectedAreaIndex() const
{
    return m_layout ? m_layout->selectedAreaIndex() : 0;
}

void WindowScenePlotHost::setSelectedAreaIndex(int index)
{
    if (m_layout)
        m_layout->setSelectedAreaIndex(index);
}

bool WindowScenePlotHost::isFullScreen() const
{
    return m_layout && m_layout->isFullScreen();
}

void WindowScenePlotHost::switchFullScreen()
{
    if (m_layout)
        m_layout->switchFullScreen();
}

// The hooks are set on the classes, not on one page, so a single call covers the pages that use
// them.
void QuickSettingsHost::installSettingsPageHooks()
{
    // The quick page edits a property with the keypad the side pages use: a unit adapter over
    // the property's value, and the binding helper's keypad that writes the accepted value.
    QuickSettingsWidget::setKeypadFactory([](PropertySystem::IProperty *property, QWidget *button) {
        Controls::BaseUnitAdapter *adapter =
            PropertySystem::PropertyBindingHelper::createUnitAdapter(property, button);
        return PropertySystem::PropertyBindingHelper::prepareNumericKeyBoard(property, adapter);
    });
    RectangularTraceSettingsWidget::LimitTableEditorHooks hooks;
    hooks.create = [](RectangularTraceSettingsWidget *owner, RectangularDisplay *display,
                      QWidget *parent) -> QWidget * { return new LimitTableDialog(owner, display, parent); };
    hooks.setTraceContext = [](QWidget *editor, int traceId, const QString &name) {
        // The editor comes back as a plain QWidget; one of another type is ignored.
        if (auto *dialog = qobject_cast<LimitTableDialog *>(editor))
            dialog->setTraceContext(traceId, name);
    };
    RectangularTraceSettingsWidget::setLimitTableEditorHooks(hooks);
}

QuickSettingsHost::QuickSettingsHost(VnaAsyncConfigurator *configurator, MenuContainer *menu,
                                     PlotContextManager *plots, Graph::LayoutManager *layout,
                                     Graph::LayoutManagerProifle *layoutProfile, QWidget *window,
                                     QWidget *placementArea)
    : QObject(window), m_window(window), m_area(placementArea)
{
    m_link = new MenuCalibrationLink(menu, this);
    // Made before the scene application, which keeps the bare pointer, while this object keeps the
    // ownership.
    m_plotHost = std::make_unique<WindowScenePlotHost>(plots, layout, layoutProfile);
    m_scenes = new SceneApplication(configurator, m_plotHost.get(), window, this);
    // The window's state is asked again after the confirmation: a close or a device switch may
    // have begun while the dialog was up.
    m_scenes->setConfirm([this](const ScenePlan &plan) {
        ApplySceneDialog dialog(plan, m_window);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        m_scenes->setBlocked(blocked());
        return accepted;
    });

    m_page = new QuickSettingsWidget(configurator, m_link, window);
    m_page->setObjectName(QStringLiteral("quickSettings"));
    // It floats over the plots: an opaque page in the window's colours, with the style sheet's
    // border so it stands apart from a plot of the same ground.
    m_page->setAutoFillBackground(true);
    m_page->setBackgroundRole(QPalette::Window);
    m_page->setAttribute(Qt::WA_StyledBackground);
    connect(m_page, &QuickSettingsWidget::sceneRequested, this, &QuickSettingsHost::applyScenePreset);
    connect(m_page, &QuickSettingsWidget::restoreSceneRequested, this,
            &QuickSettingsHost::restoreSceneConfiguration);
    connect(m_scenes, &SceneApplication::sceneRestoreAvailabilityChanged, m_page,
            &QuickSettingsWidget::setSceneRestoreAvailable);
    // The signal reports later changes only, so the page is given the current availability here.
    m_page->setSceneRestoreAvailable(m_scenes->sceneRestoreAvailable());
    m_page->hide();
    if (m_window)
        m_window->installEventFilter(this);
}

// m_plotHost is a member and dies right after this body, whereas a child QObject is deleted later,
// by the base destructor. The explicit delete below keeps the scene application from outliving the
// plot host.
QuickSettingsHost::~QuickSettingsHost()
{
    if (m_window)
        m_window->removeEventFilter(this);
    // The scene application keeps the plot host; it goes first.
    delete m_scenes;
}

void QuickSettingsHost::toggle()
{
    if (m_page->isVisible()) {
        m_page->hide();
        return;
    }
    // Placed before it is shown, so the page does not appear at an old position; a resize while it
    // was hidden did not move it.
    place();
    m_page->show();
    m_page->raise();
    m_page->activateWindow();
}

void QuickSettingsHost::place()
{
    if (!m_window)
        return;
    m_page->adjustSize();
    const QSize size = m_page->sizeHint().expandedTo(m_page->minimumSizeHint());
    m_page->resize(size);
    QRect area = m_window->rect();
    // When the plot area is missing or hidden, the whole window is used. The area is mapped into
    // window coordinates because the page is a child of the window.
    if (m_area && m_area->isVisible())
        area = QRect(m_area->mapTo(m_window, QPoint(0, 0)), m_area->size());
    // Top right of the plot area, clear of the plots' own right-hand tools.
    constexpr int Margin = 8;
    // QRect::right() is left + width - 1, hence the + 1. For an area 1000 wide at 0 and a page 300
    // wide, x = 999 - 300 - 8 + 1 = 692: the page covers 692 to 991 and leaves 8 pixels. If the
    // page is wider than the area, it starts at the left edge.
    const int x = std::max(area.left(), area.right() - size.width() - Margin + 1);
    const int y = area.top() + Margin;
    m_page->move(x, y);
}

void QuickSettingsHost::applyScenePreset(const QString &sceneId)
{
    // The blocked state is handed over at each request, since the window may have started closing
    // or switching since the last one.
    m_scenes->setBlocked(blocked());
    m_scenes->applyScenePreset(sceneId);
}

void QuickSettingsHost::restoreSceneConfiguration()
{
    m_scenes->setBlocked(blocked());
    m_scenes->restoreSceneConfiguration();
}

// Only watches: the event goes on to the base class, so the window still handles its own resize.
bool QuickSettingsHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize && m_page->isVisible())
        place();
    return QObject::eventFilter(watched, event);
}
