/*
 * Builds the search panel's widgets and brings the panel up in a fixed order. Stacked pages are
 * created with named buttons, and the rest of the panel finds those buttons again by object name
 * through control(), so a name changed here must change in each lookup too. Once the widgets
 * exist, one search controller slot per plot is filled, the pages are wired, the controllers are
 * connected, and the controls are loaded from the target plot's state. On destruction the panel
 * drops its trace manager connections before its members go away.
 */
#include "sidepages/searchpanel.h"

#include "graph/abstractgraph.h"
#include "graph/layoutmanager.h"
#include "presentation/widgets/buttons.h"
#include "presentation/widgets/choicebuttons.h"
#include "profile/numkeyboard.h"
#include "sidepages/panelnumprofile.h"
#include "traces/tracemanager.h"

#include <QBitmap>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <memory>

// Being the interface's first virtual function with a body outside the class, the destructor gives
// the vtable a single home in this source file.
SearchPlots::~SearchPlots() = default;

// The order matters: setupForm() must come first because the later steps look widgets up by name,
// and the controllers must be in place before setupSearchPages(), which ends by choosing a target
// plot and reading that plot's settings.
SearchPanel::SearchPanel(Graph::LayoutManager *layoutManager, SearchPlots *plots, QWidget *parent,
                         ControllerFactory factory)
    : QWidget(parent), m_layoutManager(layoutManager), m_plots(plots)
{
    setupForm();
    const QPixmap mask(QStringLiteral(":/btn21"));
    // A missing image yields a null pixmap, in which case the buttons keep their plain rectangular
    // shape.
    if (!mask.isNull()) {
        for (QPushButton *b : findChildren<QPushButton *>())
            b->setMask(mask.mask());
    }
    // Without plots the list stays empty, and controllerAt() then answers null for any index.
    if (m_plots) {
        for (int i = 0; i < 4; ++i) {
            SearchController *c = factory ? factory(i, m_plots->traceManager(i), m_plots->markerManager(i),
                                                    m_plots->display(i), this)
                                          : nullptr;
            // Null is appended too, so the position in the list is always the plot number.
            m_searchControllers.append(c);
        }
    }
    setupSearchPages();
    setupTransformPage();
    connectSearchControllers();
    // Signals emitted while the pages were being set up had no controller listening yet, so the
    // controls are read once more now that both sides are connected.
    syncFromController();
}

SearchPanel::~SearchPanel()
{
    // The handlers capture this and touch its members, so they are cut here rather than left to
    // the QObject base destructor, which runs after those members are gone.
    disconnectTraceManager();
}

void SearchPanel::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SearchPanel"));
    resize(213, 430);
    setWindowTitle(QStringLiteral("Form"));
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("searchStackedWidget"));
    layout->addWidget(m_stack);

    // Pages get their stack index from the order of these calls: mode 0, bandwidth 1, x dB 2, DTF
    // 3.
    auto page = [this](const char *name, const char *layoutName) {
        auto *w = new QWidget;
        w->setObjectName(QLatin1String(name));
        auto *l = new QVBoxLayout(w);
        l->setObjectName(QLatin1String(layoutName));
        l->setSpacing(3);
        l->setContentsMargins(0, 0, 0, 0);
        m_stack->addWidget(w);
        return l;
    };
    auto push = [](QVBoxLayout *l, const char *name, const QString &text) {
        auto *b = new QPushButton(text, l->parentWidget());
        b->setObjectName(QLatin1String(name));
        l->addWidget(b);
        return b;
    };
    auto choice = [](QVBoxLayout *l, const char *name, const QString &text) {
        auto *b = new EnumTextButton(l->parentWidget());
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        l->addWidget(b);
        return b;
    };
    auto value = [](QVBoxLayout *l, const char *name, const QString &text, const QString &v) {
        auto *b = new LabelButton(l->parentWidget());
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setLabelText(v);
        l->addWidget(b);
        return b;
    };
    // The expanding spacer takes up the spare height, keeping the buttons packed at the top of the
    // page.
    auto end = [](QVBoxLayout *l) {
        l->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    };

    QVBoxLayout *mode = page("searchModePage", "searchModeLayout");
    push(mode, "bwSearchMenuButton", tr("BW Search"));
    push(mode, "xDbSearchMenuButton", tr("X dB Search"));
    push(mode, "dtfMenuButton", tr("DTF"));
    end(mode);
    QVBoxLayout *bw = page("bandwidthPage", "bandwidthLayout");
    choice(bw, "bwSearchButton", tr("BW Search"));
    choice(bw, "referenceToButton", tr("Reference To"));
    value(bw, "bwLevelButton", tr("BW Level"), QStringLiteral("-3.000 dB"));
    push(bw, "searchButton", tr("Search"));
    push(bw, "clearResultButton", tr("Clear Result"));
    end(bw);
    QVBoxLayout *xdb = page("xDbPage", "xDbLayout");
    choice(xdb, "xDbSearchButton", tr("X dB Search"));
    choice(xdb, "xDbReferenceToButton", tr("Reference To"));
    value(xdb, "xDbLevelButton", tr("X dB"), QStringLiteral("-3.000 dB"));
    choice(xdb, "directionButton", tr("Direction"));
    push(xdb, "xDbExecuteButton", tr("Search"));
    push(xdb, "xDbClearResultButton", tr("Clear Result"));
    end(xdb);
    QVBoxLayout *dtf = page("dtfPage", "dtfLayout");
    choice(dtf, "dtfTraceButton", tr("Trace"));
    LabelButton *enabled = value(dtf, "dtfEnabledButton", tr("Enabled"), tr("OFF"));
    enabled->setCheckable(true);
    QPushButton *retry = push(dtf, "dtfRetryButton", tr("Retry"));
    retry->setMinimumSize(42, 22);
    retry->setMaximumSize(48, 24);
    QFont f = retry->font();
    f.setPointSize(8);
    retry->setFont(f);
    retry->hide();
    // Why the transform shows nothing: on a touch screen the button's tooltip is never seen.
    auto *status = new QLabel(dtf->parentWidget());
    status->setObjectName(QStringLiteral("dtfStatusLabel"));
    status->setWordWrap(true);
    // The panel's width is the buttons'; a reason wraps inside it instead of widening it, on
    // this page and, through the page stack, on every other.
    QSizePolicy wraps(QSizePolicy::Ignored, QSizePolicy::Preferred);
    wraps.setHeightForWidth(true);
    status->setSizePolicy(wraps);
    status->hide();
    dtf->addWidget(status);
    choice(dtf, "dtfModeButton", tr("Transform"));
    choice(dtf, "dtfFormatButton", tr("Format"));
    choice(dtf, "dtfWindowButton", tr("Window"));
    value(dtf, "dtfVfButton", tr("Vel. Factor"), QStringLiteral("0.76"));
    choice(dtf, "dtfAxisButton", tr("X Axis"));
    // Start and stop have no text here, as no range is known while the form is being built.
    value(dtf, "dtfStartButton", tr("Start"), QString());
    value(dtf, "dtfStopButton", tr("Stop"), QString());
    end(dtf);
    m_stack->setCurrentIndex(0);
}
