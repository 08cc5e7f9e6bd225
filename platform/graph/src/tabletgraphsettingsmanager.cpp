#include "graph/tabletgraphsettingsmanager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace Graph {

namespace {

const char CloseButtonName[] = "floatingPageCloseButton";

// One floating page at a time across every graph.
QPointer<QWidget> &openFloating()
{
    static QPointer<QWidget> page;
    return page;
}

// The page a press outside has just closed: the press's own click (a toggle button) must not
// open it again.
QPointer<QWidget> &closedByPress()
{
    static QPointer<QWidget> page;
    return page;
}

} // namespace

QWidget *TabletGraphSettingsManager::openFloatingPage()
{
    QWidget *page = openFloating();
    return page && page->isVisible() ? page : nullptr;
}

TabletGraphSettingsManager::TabletGraphSettingsManager(QObject *parent) : QObject(parent) {}

TabletGraphSettingsManager::~TabletGraphSettingsManager() = default;

void TabletGraphSettingsManager::init(QWidget *graphPage, QWidget *tracePage, QWidget *markerPage,
                                      bool floating, Profile::BaseProfile *, Profile::BaseProfile *)
{
    m_graphPage = graphPage;
    m_tracePage = tracePage;
    m_markerPage = markerPage;
    m_floating = floating;
    m_initialized = true;
}

void TabletGraphSettingsManager::setPageBuilder(std::function<void()> builder)
{
    m_builder = std::move(builder);
}

void TabletGraphSettingsManager::buildPages() const
{
    if (!m_builder)
        return;
    // Taken first: whatever the builder asks of this manager finds no builder to run again.
    const std::function<void()> builder = std::move(m_builder);
    m_builder = nullptr;
    builder();
}

QWidget *TabletGraphSettingsManager::graphPage() const
{
    buildPages();
    return m_graphPage;
}

QWidget *TabletGraphSettingsManager::tracePage() const
{
    buildPages();
    return m_tracePage;
}

QWidget *TabletGraphSettingsManager::markerPage() const
{
    buildPages();
    return m_markerPage;
}

QList<QWidget *> TabletGraphSettingsManager::pages() const
{
    buildPages();
    QList<QWidget *> list;
    for (QWidget *w : {m_graphPage.data(), m_tracePage.data(), m_markerPage.data()}) {
        if (w)
            list.append(w);
    }
    return list;
}

void TabletGraphSettingsManager::showPage(QWidget *page)
{
    for (QWidget *w : pages()) {
        if (w != page)
            w->hide();
    }
    if (page && pages().contains(page)) {
        // Floating pages that are not windows of their own float over the graph as a panel:
        // drawn on the window colour, at their content's size, centred over the graph.
        const bool panel = m_floating && (!page->isWindow() || page->property("graphFloatingPanel").toBool());
        if (panel && !page->isWindow()) {
            page->setParent(page->parentWidget(), Qt::Tool | Qt::FramelessWindowHint);
            page->setProperty("graphFloatingPanel", true);
            page->setAutoFillBackground(true);
        }
        if (m_floating) {
            giveWayOut(page);
            QWidget *other = openFloating();
            if (other && other != page)
                other->hide();
            openFloating() = page;
        }
        page->show();
        // A page that is a window of its own floats over the graph as well, not at the
        // screen's corner over the menu bar; a page with a place of its own keeps it.
        if ((panel || (m_floating && page->isWindow())) && !page->property(OwnPlacementProperty).toBool())
            placeOverGraph(page);
        if (m_floating)
            placeCloseButton(page);
        page->raise();
        page->activateWindow();
        if (m_floating)
            page->setFocus(Qt::OtherFocusReason);
    }
}

void TabletGraphSettingsManager::togglePage(QWidget *page)
{
    if (page && closedByPress() == page) {
        closedByPress().clear();
        return;
    }
    if (page && page->isVisible())
        page->hide();
    else
        showPage(page);
}

void TabletGraphSettingsManager::giveWayOut(QWidget *page)
{
    if (page->property("graphPageWayOut").toBool())
        return;
    page->setProperty("graphPageWayOut", true);
    if (page->focusPolicy() == Qt::NoFocus)
        page->setFocusPolicy(Qt::StrongFocus);
    page->installEventFilter(this);
    // Presses anywhere in the application are looked at once per page, for the outside click.
    qApp->installEventFilter(this);
    // A page with a close button of its own keeps it alone: a second cross would overprint it.
    if (page->property(OwnCloseButtonProperty).toBool())
        return;
    auto *close = new QToolButton(page);
    close->setObjectName(QLatin1String(CloseButtonName));
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(tr("Close"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QToolButton::clicked, page, &QWidget::hide);
}

void TabletGraphSettingsManager::placeCloseButton(QWidget *page) const
{
    auto *close = page->findChild<QToolButton *>(QLatin1String(CloseButtonName), Qt::FindDirectChildrenOnly);
    if (!close)
        return;
    close->adjustSize();
    close->move(page->width() - close->width() - 2, 2);
    close->raise();
}

bool TabletGraphSettingsManager::eventFilter(QObject *watched, QEvent *event)
{
    auto *page = qobject_cast<QWidget *>(watched);
    if (page && pages().contains(page)) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            placeCloseButton(page);
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
                if (event->type() == QEvent::KeyPress)
                    page->hide();
                event->accept();
                return true;
            }
        }
        if (event->type() == QEvent::Hide && openFloating() == page)
            openFloating().clear();
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonRelease && closedByPress()) {
        // The press's click has been delivered by the time this runs.
        QTimer::singleShot(0, [] { closedByPress().clear(); });
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType())
        return false;
    QWidget *open = openFloating();
    if (!open || !open->isVisible() || !pages().contains(open))
        return false;
    auto *target = static_cast<QWidget *>(watched);
    // Only presses in the window the page floats over count: the keypad, menus and dialogs the
    // page opens are windows of their own.
    QWidget *owner = open->parentWidget() ? open->parentWidget()->window() : nullptr;
    if (!owner || target->window() != owner || open->isAncestorOf(target) || target == open)
        return false;
    const QPoint global = static_cast<QMouseEvent *>(event)->globalPos();
    if (open->frameGeometry().contains(global))
        return false;
    open->hide();
    closedByPress() = open;
    return false;
}

void TabletGraphSettingsManager::placeOverGraph(QWidget *page) const
{
    auto *graph = qobject_cast<QWidget *>(parent());
    page->adjustSize();
    const QSize size = page->size();
    QRect area = graph ? QRect(graph->mapToGlobal(QPoint(0, 0)), graph->size()) : QRect(QPoint(0, 0), size);
    QPoint topLeft = area.center() - QPoint(size.width() / 2, size.height() / 2);
    // Keep it on the graph's window below its title and menu bar, then on the screen.
    QRect window;
    if (graph) {
        QWidget *top = graph->window();
        window = QRect(top->mapToGlobal(QPoint(0, 0)), top->size());
        auto *main = qobject_cast<QMainWindow *>(top);
        if (QWidget *bar = main ? main->menuWidget() : nullptr)
            window.setTop(bar->mapToGlobal(QPoint(0, bar->height())).y());
    }
    for (const QRect &bound :
         {window, QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                   : QRect()}) {
        if (!bound.isValid())
            continue;
        topLeft.setX(std::max(bound.left(), std::min(topLeft.x(), bound.right() + 1 - size.width())));
        topLeft.setY(std::max(bound.top(), std::min(topLeft.y(), bound.bottom() + 1 - size.height())));
    }
    page->move(topLeft);
}

void TabletGraphSettingsManager::requestPeakSearch()
{
    emit peakSearchSig();
}

} // namespace Graph
