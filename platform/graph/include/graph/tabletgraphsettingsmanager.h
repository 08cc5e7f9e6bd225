#ifndef LUMETRA_GRAPH_TABLETGRAPHSETTINGSMANAGER_H
#define LUMETRA_GRAPH_TABLETGRAPHSETTINGSMANAGER_H

#include "graph/graph_export.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace Profile {
class BaseProfile;
}

namespace Graph {

// The settings pages of one graph: graph page (the first), trace page, marker page.
class GRAPH_EXPORT TabletGraphSettingsManager : public QObject
{
    Q_OBJECT
public:
    // A page that carries its own close button sets this property to true; it gets no second one.
    static constexpr const char *OwnCloseButtonProperty = "graphPageHasCloseButton";
    // A page that keeps its own place (it follows the widget it floats over) sets this property
    // to true; the manager shows it where it puts itself.
    static constexpr const char *OwnPlacementProperty = "graphPagePlacesItself";

    explicit TabletGraphSettingsManager(QObject *parent = nullptr);
    ~TabletGraphSettingsManager() override;

    // Once per graph. The pages stay owned by whoever made them.
    void init(QWidget *graphPage, QWidget *tracePage, QWidget *markerPage, bool floating,
              Profile::BaseProfile *first = nullptr, Profile::BaseProfile *second = nullptr);
    bool isInitialized() const { return m_initialized; }
    // Pages made when they are first asked for: the builder runs once, before the first look at
    // a page, and calls init().
    void setPageBuilder(std::function<void()> builder);
    // The graph has settings pages, made already or still to be made.
    bool hasPages() const { return m_initialized || bool(m_builder); }

    QWidget *graphPage() const;
    QWidget *tracePage() const;
    QWidget *markerPage() const;
    // The pages that exist, graph page first.
    QList<QWidget *> pages() const;
    bool isFloating() const { return m_floating; }

    // Shows one page and hides the others, and any floating page of another graph: one page is
    // open at a time. A floating page closes with its close button, Esc, or a press in its window
    // outside it.
    void showPage(QWidget *page);
    // Hides the page when it is shown, shows it otherwise.
    void togglePage(QWidget *page);
    void requestPeakSearch();
    // The floating page open now, of any graph (null when none).
    static QWidget *openFloatingPage();

signals:
    void peakSearchSig();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeOverGraph(QWidget *page) const;
    // The close button, Esc and the press outside, once per page.
    void giveWayOut(QWidget *page);
    void placeCloseButton(QWidget *page) const;
    void buildPages() const;

    QPointer<QWidget> m_graphPage;
    QPointer<QWidget> m_tracePage;
    QPointer<QWidget> m_markerPage;
    bool m_floating = false;
    bool m_initialized = false;
    mutable std::function<void()> m_builder;
};

} // namespace Graph

#endif
