/*
 * Builds a column of five tool buttons and turns their use into signals or calls on the current
 * graph's settings manager. The check marks of zoom, local zoom and touch are the only store of
 * those states, and the getters read them back. Settings and peak act on the graph given to
 * setGraph and stay disabled without one.
 */
#include "graph/graphrightpanel.h"

#include "graph/abstractgraph.h"
#include "graph/tabletgraphsettingsmanager.h"

#include <QEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace Graph {

namespace {
QToolButton *toolButton(QWidget *parent, const char *name, const QString &text, bool checkable)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    // Keeps the unbroken caption, so fitCaptions can return to one line once the button is wide
    // enough.
    b->setProperty("caption", text);
    b->setCheckable(checkable);
    b->setMinimumSize(30, 30);
    // One width for the column; a caption wider than it goes on two lines (fitCaptions).
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}
} // namespace

GraphRightPanel::GraphRightPanel(QWidget *parent)
    : QWidget(parent), m_zoom(toolButton(this, "zoomButton", tr("Zoom"), true)),
      m_localZoom(toolButton(this, "localZoomButton", tr("Local Zoom"), true)),
      m_touch(toolButton(this, "touchButton", tr("Touch"), true)),
      m_settings(toolButton(this, "settingsButton", tr("Settings"), false)),
      m_peak(toolButton(this, "peakButton", tr("Peak"), false))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (QToolButton *b : {m_zoom, m_localZoom, m_touch, m_settings, m_peak})
        layout->addWidget(b);
    layout->addStretch(1);
    // Checked before toggled is connected, so the initial state emits no
    // touchGesturesEnabledChanged.
    m_touch->setChecked(true);
    // The check state follows the layout manager, not the click.
    connect(m_zoom, &QToolButton::clicked, this, [this](bool checked) {
        // The button has already flipped itself when clicked arrives, so this flips it back;
        // setChecked emits no clicked, so the handler does not run again.
        m_zoom->setChecked(!checked);
        emit zoomRequested();
    });
    connect(m_localZoom, &QToolButton::toggled, this, &GraphRightPanel::localZoomRequested);
    connect(m_touch, &QToolButton::toggled, this, &GraphRightPanel::touchGesturesEnabledChanged);
    connect(m_settings, &QToolButton::clicked, this, &GraphRightPanel::showGraphPage);
    connect(m_peak, &QToolButton::clicked, this, [this] {
        if (m_graph && m_graph->tabletGraphSettingsManager())
            m_graph->tabletGraphSettingsManager()->requestPeakSearch();
    });
    setGraph(nullptr);
}

GraphRightPanel::~GraphRightPanel() = default;

void GraphRightPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitCaptions();
}

void GraphRightPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitCaptions();
}

// Breaks a caption at its first space when it exceeds the button's width less 8. At width 60 the
// limit is 52, so a 70 pixel "Local Zoom" takes two lines, while "Settings" has no space and stays
// whole.
void GraphRightPanel::fitCaptions()
{
    for (QToolButton *b : {m_zoom, m_localZoom, m_touch, m_settings, m_peak}) {
        const QString caption = b->property("caption").toString();
        // The button's frame and padding take a few pixels of its width.
        const bool tooWide = b->fontMetrics().horizontalAdvance(caption) > b->width() - 8;
        QString text = caption;
        if (tooWide && caption.contains(QLatin1Char(' ')))
            text.replace(caption.indexOf(QLatin1Char(' ')), 1, QLatin1Char('\n'));
        // Setting an unchanged text would ask for a new layout for nothing.
        if (b->text() != text)
            b->setText(text);
    }
}

void GraphRightPanel::setGraph(AbstractGraph *graph)
{
    m_graph = graph;
    m_settings->setEnabled(graph != nullptr);
    m_peak->setEnabled(graph != nullptr);
}

bool GraphRightPanel::isZoomed() const
{
    return m_zoom->isChecked();
}

bool GraphRightPanel::isLocalZoomEnabled() const
{
    return m_localZoom->isChecked();
}

bool GraphRightPanel::isTouchGesturesEnabled() const
{
    return m_touch->isChecked();
}

void GraphRightPanel::setZoomed(bool zoomed)
{
    m_zoom->setChecked(zoomed);
}

void GraphRightPanel::setLocalZoomEnabled(bool enabled)
{
    // The signal is wired to toggled, which setChecked also emits; blocking it keeps a state set
    // from code from coming back as a user request.
    const QSignalBlocker blocker(m_localZoom);
    m_localZoom->setChecked(enabled);
}

void GraphRightPanel::setTouchGesturesEnabled(bool enabled)
{
    const QSignalBlocker blocker(m_touch);
    m_touch->setChecked(enabled);
}

void GraphRightPanel::showGraphPage()
{
    if (!m_graph || !m_graph->tabletGraphSettingsManager())
        return;
    TabletGraphSettingsManager *manager = m_graph->tabletGraphSettingsManager();
    // Asking for graphPage may build the pages first. togglePage hides a visible page and ignores
    // the click whose press has just closed it.
    manager->togglePage(manager->graphPage());
}

} // namespace Graph
