#ifndef LUMETRA_DISPLAY_MARKERLEGEND_H
#define LUMETRA_DISPLAY_MARKERLEGEND_H

#include "markers/markersearchtypes.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPair>
#include <QSet>
#include <QVector>
#include <QWidget>
#include <limits>
#include <memory>
#include <profile/timedrefresher.h>

class MarkerStatusItem;
class QLabel;
class QMouseEvent;
class QSpacerItem;
class QVBoxLayout;
struct RectPlotContext;

// The floating box inside a rectangular plot listing the active markers of its visible traces,
// and below them the last bandwidth or x-dB search result. Rebuilt from the marker model on the
// refresh cycle, at most once a second unless something changed.
class MarkerLegend : public QWidget, public Profile::TimedRefresher, public SearchResultView
{
    Q_OBJECT
public:
    MarkerLegend(RectPlotContext *context, QWidget *parent);
    ~MarkerLegend() override;

    void refresh() override;
    void setBandwidthSearchResult(const BandwidthSearchResult &result) override;
    void setXDbSearchResult(const XDbSearchResult &result) override;
    void clearSearchResults() override;

    // The row of a marker, made on first use.
    MarkerStatusItem *row(int traceIndex, int markerIndex);
    QWidget *searchPanel() const { return m_searchPanel; }
    QLabel *searchCaption(int row) const { return m_searchCaptions.value(row); }
    QLabel *searchValue(int row) const { return m_searchValues.value(row); }
    // "Earlier sweep, <time>" while the shown trace is no longer the sweep the result was found on.
    QLabel *searchAge() const { return m_searchAge; }
    bool isRightAligned() const { return m_rightAligned; }
    void markDirty() { m_dirty = true; }

protected:
    void moveEvent(QMoveEvent *event) override;

private:
    struct MarkerRow;
    struct RowTable;
    bool refreshDue();
    double tableResolution() const;
    RowTable collectRows(double resolution);
    static void measureRow(const MarkerRow &r, RowTable *table);
    void applyColumnWidths(const RowTable &table, bool panelVisible);
    int fitBoxWidth(const RowTable &table, bool panelVisible, int overhead);
    int heightRoom() const;
    int keepWhatFits(int room);
    void markSelectedRow();
    bool routeMouse(QMouseEvent *event, bool press);
    void updateSearchPanel();
    void updateSide();
    void layoutSearchGrid();
    struct SweepGrid
    {
        bool known = false;
        double x0 = 0.0;
        double x1 = 0.0;
        double x2 = 0.0;
        bool operator==(const SweepGrid &o) const
        {
            return known == o.known && x0 == o.x0 && x1 == o.x1 && x2 == o.x2;
        }
    };
    SweepGrid gridOf(int traceId) const;
    bool resultOfEarlierSweep(int traceId);
    void stampResult(int traceId, quint64 revision);

    RectPlotContext *m_context;
    QVBoxLayout *m_layout = nullptr;
    QSpacerItem *m_spacer = nullptr;
    QVector<QVector<MarkerStatusItem *>> m_items;
    QWidget *m_searchPanel = nullptr;
    QWidget *m_searchGrid = nullptr;
    QVector<QLabel *> m_searchCaptions;
    QVector<QLabel *> m_searchValues;
    QLabel *m_searchAge = nullptr;
    QPair<int, quint64> m_searchStamp{-1, 0};
    QDateTime m_searchTime;
    SweepGrid m_searchSweep;
    BandwidthSearchResult m_bandwidthResult;
    XDbSearchResult m_xDbResult;
    bool m_bandwidthShown = false;
    bool m_xDbShown = false;
    QSize m_lastSize;
    int m_leftKeyWidth = 0;
    int m_stickyKeyWidth = 0;
    int m_stickyValue1Width = 0;
    int m_stickyValue2Width = 0;
    int m_stickyValue3Width = 0;
    int m_stickyWidth = 0;
    int m_searchGridWidth = 0;
    int m_searchGridHeight = 0;
    // Finest point spacing of the traces the rows list (NaN when unknown); every stimulus of the
    // rows is shown at it.
    double m_tableResolution = std::numeric_limits<double>::quiet_NaN();
    bool m_shown = false;
    bool m_rightAligned = false;
    bool m_dirty = true;
    QElapsedTimer m_refreshTimer;
    QSet<int> m_visibleKeys;
};

#endif
