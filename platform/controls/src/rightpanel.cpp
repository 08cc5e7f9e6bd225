/*
 * Runs a two-level panel: m_levels switches between the menu and the page area, and m_pageStack
 * holds the pages. A menu button leads to showPage, the back button to goBack, which first steps
 * back inside the page and only then returns to the menu. Dynamic properties on stacks and
 * sub-pages steer this, so pages need no knowledge of the panel. m_pages, m_titles, m_buttons and
 * m_pageStack are filled together in addWidgets and share one index.
 */
#include "controls/rightpanel.h"

#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariant>

namespace Controls {

namespace {
// The static setters write the first two; the last two are only read here and have to be set on
// the stack or sub-page itself.
const char *const ResetProperty = "rightPanelResetOnFirstLevelExit";
const char *const BlockedProperty = "rightPanelFirstLevelExitBlocked";
const char *const UnresponsiveBackProperty = "UnResponseBackBtnProperty";
const char *const ReturnPageProperty = "ReturnPageIndexProperty";
} // namespace

RightPanel::RightPanel(QWidget *parent)
    : QWidget(parent), m_levels(new QStackedWidget(this)), m_firstLevel(new QWidget(m_levels)),
      m_menuLayout(new QVBoxLayout(m_firstLevel)), m_secondLevel(new QWidget(m_levels)),
      m_pageStack(new QStackedWidget(m_secondLevel)), m_back(new QPushButton(tr("Back"), m_secondLevel))
{
    m_firstLevel->setObjectName(QStringLiteral("rightPanelFirstLevel"));
    m_secondLevel->setObjectName(QStringLiteral("rightPanelSecondLevel"));
    m_back->setObjectName(QStringLiteral("rightPanelBackButton"));
    m_menuLayout->setContentsMargins(4, 4, 4, 4);
    m_menuLayout->addStretch(1);
    auto *second = new QVBoxLayout(m_secondLevel);
    second->setContentsMargins(0, 0, 0, 0);
    second->addWidget(m_back);
    second->addWidget(m_pageStack, 1);
    m_levels->addWidget(m_firstLevel);
    m_levels->addWidget(m_secondLevel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_levels);
    connect(m_back, &QPushButton::clicked, this, [this] { goBack(); });
}

RightPanel::~RightPanel() = default;

// The shorter list sets the limit. Null pages are skipped together with their titles, so the index
// comes from m_pages and not from i: pages {A, null, C} give C index 1.
void RightPanel::addWidgets(const QList<QWidget *> &pages, const QStringList &titles)
{
    const int n = qMin(pages.size(), titles.size());
    for (int i = 0; i < n; ++i) {
        QWidget *page = pages.at(i);
        if (!page)
            continue;
        const int index = m_pages.size();
        m_pages.append(page);
        m_titles.append(titles.at(i));
        m_pageStack->addWidget(page);
        auto *button = new QPushButton(titles.at(i), m_firstLevel);
        button->setObjectName(QStringLiteral("rightPanelMenuButton%1").arg(index));
        // Inserted before the trailing stretch, which keeps the buttons packed at the top.
        m_menuLayout->insertWidget(m_menuLayout->count() - 1, button);
        m_buttons.append(button);
        connect(button, &QPushButton::clicked, this, [this, index] { showPage(index); });
    }
}

QPushButton *RightPanel::menuButton(int index) const
{
    return m_buttons.value(index, nullptr);
}

int RightPanel::currentPage() const
{
    return m_levels->currentWidget() == m_firstLevel ? -1 : m_pageStack->currentIndex();
}

// The page is chosen before the level switches, so the previous page does not come up first. The
// signal is sent even when this page was already showing.
bool RightPanel::showPage(int index)
{
    if (index < 0 || index >= m_pages.size())
        return false;
    m_pageStack->setCurrentIndex(index);
    m_levels->setCurrentWidget(m_secondLevel);
    emit currentPageChanged(index);
    return true;
}

// Turning navigation off also makes goBack fail when called from code, through exitBlocked;
// showPage still works.
void RightPanel::setFirstLevelNavigationEnabled(bool enabled)
{
    m_navigationEnabled = enabled;
    m_back->setEnabled(enabled);
    for (QPushButton *b : m_buttons)
        b->setEnabled(enabled);
}

void RightPanel::setQStackedWidgetResetOnFirstLevelExit(QStackedWidget *stack)
{
    if (stack)
        stack->setProperty(ResetProperty, true);
}

void RightPanel::setQStackedWidgetFirstLevelExitBlocked(QStackedWidget *stack, bool blocked)
{
    if (stack)
        stack->setProperty(BlockedProperty, blocked);
}

// The page itself comes first if it is a stack, followed by all stacks nested in it at any depth.
QList<QStackedWidget *> RightPanel::stacksOf(QWidget *page) const
{
    QList<QStackedWidget *> stacks;
    if (!page)
        return stacks;
    if (auto *s = qobject_cast<QStackedWidget *>(page))
        stacks.append(s);
    stacks.append(page->findChildren<QStackedWidget *>());
    return stacks;
}

// One blocked stack is enough, even a nested one whose own page is not showing.
bool RightPanel::exitBlocked() const
{
    if (!m_navigationEnabled)
        return true;
    for (QStackedWidget *s : stacksOf(m_pageStack->currentWidget())) {
        if (s->property(UnresponsiveBackProperty).toBool() || s->property(BlockedProperty).toBool())
            return true;
    }
    return false;
}

bool RightPanel::goBack()
{
    if (currentPage() < 0 || exitBlocked())
        return false;
    for (QStackedWidget *s : stacksOf(m_pageStack->currentWidget())) {
        QWidget *sub = s->currentWidget();
        if (!sub)
            continue;
        const QVariant back = sub->property(ReturnPageProperty);
        // Sub-page 2 with a return index of 0 switches its stack to 0 and ends here: the panel
        // stays on the same page and currentPageChanged is not sent. A sub-page that is already
        // its own return target is passed over, otherwise back would never get out of it.
        if (back.isValid() && s->currentIndex() != back.toInt()) {
            s->setCurrentIndex(back.toInt());
            return true;
        }
    }
    // Reached when no stack had a step left to take. Marked stacks are rewound before the menu
    // appears, so the page opens at its start next time.
    for (QStackedWidget *s : stacksOf(m_pageStack->currentWidget())) {
        if (s->property(ResetProperty).toBool())
            s->setCurrentIndex(0);
    }
    m_levels->setCurrentWidget(m_firstLevel);
    emit currentPageChanged(-1);
    return true;
}

} // namespace Controls
