#include "graph/abstractgraph.h"

#include "graph/tabletgraphsettingsmanager.h"

#include <QDir>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <controls/savefiledlg.h>

namespace Graph {

namespace {
constexpr int FrameWidth = 2;
constexpr int OverviewMargin = 8;
} // namespace

AbstractGraph::AbstractGraph(QWidget *parent)
    : QCustomPlot(parent), m_settingsManager(new TabletGraphSettingsManager(this))
{
    installEventFilter(this);
    connect(selectionRect(), &QCPSelectionRect::accepted, this,
            [this](const QRect &rect, QMouseEvent *) { onSelectionAccepted(rect); });
}

AbstractGraph::~AbstractGraph() = default;

void AbstractGraph::setHosted(QPointer<QWidget> &slot, QWidget *widget)
{
    if (slot == widget)
        return;
    if (slot) {
        slot->removeEventFilter(this);
        slot->hide();
    }
    slot = widget;
    if (widget) {
        widget->setParent(this);
        widget->installEventFilter(this);
        widget->show();
    }
    placeHostedWidgets();
}

void AbstractGraph::setTopWidget(QWidget *widget)
{
    setHosted(m_top, widget);
}

void AbstractGraph::setBottomWidget(QWidget *widget)
{
    setHosted(m_bottom, widget);
}

void AbstractGraph::setRightWidget(QWidget *widget)
{
    setHosted(m_right, widget);
}

// The hosted widgets sit in margins of the plot layout, so the viewport can stay the whole
// widget rectangle.
void AbstractGraph::placeHostedWidgets()
{
    const QRect r = rect();
    auto hint = [](QWidget *w, bool vertical) {
        if (!w || w->isHidden())
            return 0;
        const QSize h = w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
        return vertical ? h.height() : h.width();
    };
    const int top = hint(m_top, true);
    const int bottom = hint(m_bottom, true);
    // The right column is for legends: it may take a third of the graph at most, so four
    // plots side by side keep their curves; its own minimum only holds while that fits.
    int right = 0;
    if (m_right && !m_right->isHidden()) {
        if (!m_right->property("graphHostedMinimumWidth").isValid())
            m_right->setProperty("graphHostedMinimumWidth", m_right->minimumWidth());
        const int ownMinimum = m_right->property("graphHostedMinimumWidth").toInt();
        const int share = std::max(0, r.width() / 3);
        const int wanted = std::min(ownMinimum, share);
        if (m_right->minimumWidth() != wanted)
            m_right->setMinimumWidth(wanted);
        right = std::min(hint(m_right, false), share);
    }
    if (m_top && !m_top->isHidden())
        m_top->setGeometry(0, 0, r.width() - right, top);
    if (m_bottom && !m_bottom->isHidden())
        m_bottom->setGeometry(0, r.height() - bottom, r.width() - right, bottom);
    if (m_right && !m_right->isHidden())
        m_right->setGeometry(r.width() - right, 0, right, r.height());
    const QMargins margins(0, top, right, bottom);
    if (plotLayout() && plotLayout()->margins() != margins) {
        plotLayout()->setMargins(margins);
        replot(rpQueuedReplot);
    }
}

void AbstractGraph::setDisplayName(const QString &name)
{
    if (m_displayName == name)
        return;
    m_displayName = name;
    emit displayNameChanged(name);
}

void AbstractGraph::exportImage()
{
    const QString folder = QDir::currentPath();
    QPointer<AbstractGraph> self(this);
    Controls::SaveFileDlg::instance()->show(
        tr("Save Image"), m_displayName.isEmpty() ? QStringLiteral("graph") : m_displayName,
        QStringLiteral("png"), folder,
        [self] {
            if (!self)
                return;
            const QString path = Controls::SaveFileDlg::instance()->getFilePath();
            if (!path.isEmpty())
                self->exportImage(path);
        },
        true);
}

bool AbstractGraph::exportImage(const QString &path)
{
    return savePng(path, width(), height());
}

void AbstractGraph::setChecked(bool checked)
{
    if (m_checked == checked)
        return;
    m_checked = checked;
    update();
    emit checkedChanged(checked);
}

void AbstractGraph::setTouchGesturesEnabled(bool enabled)
{
    m_touchGesturesEnabled = enabled;
}

void AbstractGraph::beginLayoutUpdate() {}

void AbstractGraph::endLayoutUpdate(bool shown)
{
    if (!finishLayoutUpdateWithSnapshot(shown) && shown)
        replot(rpQueuedReplot);
}

QCPAxis *AbstractGraph::localZoomKeyAxis() const
{
    return xAxis;
}

QCPAxis *AbstractGraph::localZoomValueAxis() const
{
    return yAxis;
}

void AbstractGraph::applyLocalZoomRanges(const QCPRange &keyRange, const QCPRange &valueRange)
{
    if (QCPAxis *k = localZoomKeyAxis())
        k->setRange(keyRange);
    if (QCPAxis *v = localZoomValueAxis())
        v->setRange(valueRange);
}

bool AbstractGraph::isLocalZoomAvailable() const
{
    return true;
}

bool AbstractGraph::isLocalZoomAllowedAt(const QPoint &) const
{
    return true;
}

bool AbstractGraph::localZoomOverviewSupported() const
{
    return true;
}

QSize AbstractGraph::localZoomOverviewSize() const
{
    return {160, 100};
}

bool AbstractGraph::paintLocalZoomOverview(QPainter *, const QRectF &, const QCPRange &, const QCPRange &)
{
    return false;
}

bool AbstractGraph::effectiveZoomedState(bool zoomed) const
{
    return zoomed;
}

bool AbstractGraph::localZoomOverviewData(QCPAbstractPlottable *plottable, QVector<double> &keys,
                                          QVector<double> &values) const
{
    keys.clear();
    values.clear();
    auto *graph = qobject_cast<QCPGraph *>(plottable);
    if (!graph)
        return false;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) {
        keys.append(it->key);
        values.append(it->value);
    }
    return keys.size() >= 2;
}

void AbstractGraph::startLayoutUpdate()
{
    if (m_layoutUpdateDepth++ == 0)
        m_sizeAtLayoutStart = size();
    beginLayoutUpdate();
}

void AbstractGraph::completeLayoutUpdate(bool shown)
{
    endLayoutUpdate(shown);
    if (m_layoutUpdateDepth > 0)
        --m_layoutUpdateDepth;
}

bool AbstractGraph::finishLayoutUpdateWithSnapshot(bool shown)
{
    if (!shown)
        return false;
    return m_paintedSinceShown && size() == m_sizeAtLayoutStart && isVisible();
}

void AbstractGraph::showEvent(QShowEvent *event)
{
    QCustomPlot::showEvent(event);
    m_paintedSinceShown = false;
    placeHostedWidgets();
    // Shown outside a rearrangement of the layout manager: tell the subclass the same way.
    if (!m_inManagerLayout) {
        startLayoutUpdate();
        completeLayoutUpdate(true);
    }
}

void AbstractGraph::setLocalZoomEnabled(bool enabled)
{
    if (m_localZoomEnabled == enabled)
        return;
    m_localZoomEnabled = enabled;
    if (!enabled && m_localZoomed)
        resetLocalZoom();
    if (enabled && !m_localZoomed)
        refreshLocalZoomFullRange();
    updateSelectionMode();
}

void AbstractGraph::updateSelectionMode()
{
    if (!m_localZoomEnabled)
        setSelectionRectMode(QCP::srmNone);
    else
        setSelectionRectMode(m_localZoomed ? QCP::srmNone : QCP::srmCustom);
}

void AbstractGraph::setLocalZoomedState(bool zoomed, bool notify)
{
    const bool effective = effectiveZoomedState(zoomed);
    const bool changed = effective != m_localZoomed;
    m_localZoomed = effective;
    updateSelectionMode();
    update();
    if (changed && notify)
        emit localZoomedChanged(effective);
}

void AbstractGraph::refreshLocalZoomFullRange()
{
    QCPAxis *k = localZoomKeyAxis();
    QCPAxis *v = localZoomValueAxis();
    if (!k || !v)
        return;
    if (m_localZoomed)
        return; // the full view is the one from before the zoom
    m_fullKey = k->range();
    m_fullValue = v->range();
    m_fullRangeValid = true;
}

void AbstractGraph::resetLocalZoom()
{
    if (m_fullRangeValid && m_localZoomed)
        applyLocalZoomRanges(m_fullKey, m_fullValue);
    setLocalZoomedState(false, true);
    replot(rpQueuedReplot);
}

void AbstractGraph::zoomTo(const QCPRange &key, const QCPRange &value)
{
    if (!m_localZoomed)
        refreshLocalZoomFullRange();
    applyLocalZoomRanges(key, value);
    setLocalZoomedState(true, true);
    replot(rpQueuedReplot);
}

void AbstractGraph::onSelectionAccepted(const QRect &rect)
{
    if (!m_localZoomEnabled || !isLocalZoomAvailable() || rect.width() < 4 || rect.height() < 4)
        return;
    if (!isLocalZoomAllowedAt(rect.topLeft()))
        return;
    QCPAxis *k = localZoomKeyAxis();
    QCPAxis *v = localZoomValueAxis();
    if (!k || !v)
        return;
    const QCPRange key(k->pixelToCoord(k->orientation() == Qt::Horizontal ? rect.left() : rect.bottom()),
                       k->pixelToCoord(k->orientation() == Qt::Horizontal ? rect.right() : rect.top()));
    const QCPRange value(v->pixelToCoord(v->orientation() == Qt::Vertical ? rect.bottom() : rect.left()),
                         v->pixelToCoord(v->orientation() == Qt::Vertical ? rect.top() : rect.right()));
    zoomTo(key, value);
}

void AbstractGraph::zoomLocalViewAt(const QPointF &pos, double factor)
{
    QCPAxis *k = localZoomKeyAxis();
    QCPAxis *v = localZoomValueAxis();
    if (!m_localZoomEnabled || !k || !v || !(factor > 0.0) || !std::isfinite(factor))
        return;
    const double kc = k->pixelToCoord(k->orientation() == Qt::Horizontal ? pos.x() : pos.y());
    const double vc = v->pixelToCoord(v->orientation() == Qt::Vertical ? pos.y() : pos.x());
    QCPRange key = k->range();
    QCPRange value = v->range();
    key = QCPRange(kc + (key.lower - kc) * factor, kc + (key.upper - kc) * factor);
    value = QCPRange(vc + (value.lower - vc) * factor, vc + (value.upper - vc) * factor);
    if (m_fullRangeValid && factor > 1.0 && key.size() >= m_fullKey.size()) {
        resetLocalZoom();
        return;
    }
    zoomTo(key, value);
}

void AbstractGraph::setLocalZoomOverviewAllowed(bool allowed)
{
    if (m_overviewAllowed == allowed)
        return;
    m_overviewAllowed = allowed;
    update();
}

void AbstractGraph::updateLocalZoomOverview()
{
    update();
}

void AbstractGraph::notifyLocalZoomTargetChanged()
{
    if (m_localZoomed)
        setLocalZoomedState(false, true);
    m_fullRangeValid = false;
    if (m_localZoomEnabled)
        refreshLocalZoomFullRange();
}

bool AbstractGraph::beginLocalZoomTouchPan(const QPointF &pos)
{
    QCPAxis *k = localZoomKeyAxis();
    QCPAxis *v = localZoomValueAxis();
    if (!m_localZoomEnabled || !m_localZoomed || !k || !v || !isLocalZoomAvailable())
        return false;
    m_panStart = pos;
    m_panKey = k->range();
    m_panValue = v->range();
    return true;
}

void AbstractGraph::updateLocalZoomTouchPan(const QPointF &pos)
{
    QCPAxis *k = localZoomKeyAxis();
    QCPAxis *v = localZoomValueAxis();
    if (!m_localZoomed || !k || !v)
        return;
    const double dk = k->pixelToCoord(m_panStart.x()) - k->pixelToCoord(pos.x());
    const double dv = v->pixelToCoord(m_panStart.y()) - v->pixelToCoord(pos.y());
    applyLocalZoomRanges(QCPRange(m_panKey.lower + dk, m_panKey.upper + dk),
                         QCPRange(m_panValue.lower + dv, m_panValue.upper + dv));
    replot(rpQueuedReplot);
}

bool AbstractGraph::beginLocalZoomTouchPinch(const QPointF &p1, const QPointF &p2)
{
    if (!m_localZoomEnabled || !isLocalZoomAvailable() || !isLocalZoomAllowedAt(((p1 + p2) / 2).toPoint()))
        return false;
    m_pinchCenter = (p1 + p2) / 2;
    m_pinchDistance = QLineF(p1, p2).length();
    return m_pinchDistance > 1.0;
}

void AbstractGraph::updateLocalZoomTouchPinch(const QPointF &p1, const QPointF &p2)
{
    const double distance = QLineF(p1, p2).length();
    if (m_pinchDistance <= 1.0 || distance <= 1.0)
        return;
    zoomLocalViewAt(m_pinchCenter, m_pinchDistance / distance);
    m_pinchDistance = distance;
}

bool AbstractGraph::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            placeHostedWidgets();
    } else if (watched == m_top || watched == m_bottom || watched == m_right) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest:
            placeHostedWidgets();
            break;
        default:
            break;
        }
    }
    return QCustomPlot::eventFilter(watched, event);
}

void AbstractGraph::mousePressEvent(QMouseEvent *event)
{
    emit clicked();
    QCustomPlot::mousePressEvent(event);
}

void AbstractGraph::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_localZoomEnabled && m_localZoomed && event->button() == Qt::LeftButton) {
        resetLocalZoom();
        event->accept();
        return;
    }
    QCustomPlot::mouseDoubleClickEvent(event);
}

void AbstractGraph::paintEvent(QPaintEvent *event)
{
    QCustomPlot::paintEvent(event);
    m_paintedSinceShown = true;
    QPainter painter(this);
    if (m_localZoomed && m_overviewAllowed && localZoomOverviewSupported() && m_fullRangeValid) {
        const QSize size = localZoomOverviewSize();
        const QRect plotArea = axisRect() ? axisRect()->rect() : rect();
        const QRectF target(plotArea.right() - size.width() - OverviewMargin, plotArea.top() + OverviewMargin,
                            size.width(), size.height());
        painter.save();
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRect(target);
        if (!paintLocalZoomOverview(&painter, target, m_fullKey, m_fullValue)) {
            auto map = [&](double k, double v) {
                return QPointF(target.left() + target.width() * (k - m_fullKey.lower) / m_fullKey.size(),
                               target.bottom() -
                                   target.height() * (v - m_fullValue.lower) / m_fullValue.size());
            };
            for (int i = 0; i < plottableCount(); ++i) {
                QVector<double> keys;
                QVector<double> values;
                QCPAbstractPlottable *p = plottable(i);
                if (!p->visible() || !localZoomOverviewData(p, keys, values))
                    continue;
                QPainterPath path;
                const int n = std::min(keys.size(), values.size());
                bool open = false;
                for (int j = 0; j < n; ++j) {
                    if (!std::isfinite(keys[j]) || !std::isfinite(values[j])) {
                        open = false;
                        continue;
                    }
                    const QPointF pt = map(keys[j], values[j]);
                    if (open)
                        path.lineTo(pt);
                    else
                        path.moveTo(pt);
                    open = true;
                }
                painter.setPen(QPen(p->pen().color(), 1));
                painter.setBrush(Qt::NoBrush);
                painter.setClipRect(target);
                painter.drawPath(path);
                painter.setClipping(false);
            }
            if (QCPAxis *k = localZoomKeyAxis()) {
                if (QCPAxis *v = localZoomValueAxis()) {
                    const QRectF view(map(k->range().lower, v->range().upper),
                                      map(k->range().upper, v->range().lower));
                    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
                    painter.drawRect(view.normalized().intersected(target));
                }
            }
        }
        painter.restore();
    }
    if (m_checked) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), FrameWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(FrameWidth / 2, FrameWidth / 2, -FrameWidth / 2, -FrameWidth / 2));
    }
}

} // namespace Graph
