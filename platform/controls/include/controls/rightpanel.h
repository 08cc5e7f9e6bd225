#ifndef LUMETRA_CONTROLS_RIGHTPANEL_H
#define LUMETRA_CONTROLS_RIGHTPANEL_H

#include "controls/controls_export.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace Controls {

// Side panel: a first level of menu buttons, one per page title, and the chosen page as the
// second level with a back button. Pages whose stack carries "UnResponseBackBtnProperty" (or is
// blocked through setQStackedWidgetFirstLevelExitBlocked) cannot be left.
class CONTROLS_EXPORT RightPanel : public QWidget
{
    Q_OBJECT
public:
    explicit RightPanel(QWidget *parent = nullptr);
    ~RightPanel() override;

    void setFirstLevelNavigationEnabled(bool enabled);
    bool isFirstLevelNavigationEnabled() const { return m_navigationEnabled; }

    // A stack that returns to its first page whenever the panel goes back to the first level.
    static void setQStackedWidgetResetOnFirstLevelExit(QStackedWidget *stack);
    static void setQStackedWidgetFirstLevelExitBlocked(QStackedWidget *stack, bool blocked);

    QStringList titles() const { return m_titles; }
    QList<QWidget *> pages() const { return m_pages; }
    // -1 while the first level shows.
    int currentPage() const;
    bool showPage(int index);
    // The back button: a sub-page with "ReturnPageIndexProperty" returns to that page of its
    // stack, anything else to the first level. False when blocked.
    bool goBack();
    QPushButton *backButton() const { return m_back; }
    QPushButton *menuButton(int index) const;

signals:
    void currentPageChanged(int index);

protected:
    void addWidgets(const QList<QWidget *> &pages, const QStringList &titles);

private:
    bool exitBlocked() const;
    QList<QStackedWidget *> stacksOf(QWidget *page) const;

    QStackedWidget *m_levels;
    QWidget *m_firstLevel;
    QVBoxLayout *m_menuLayout;
    QWidget *m_secondLevel;
    QStackedWidget *m_pageStack;
    QPushButton *m_back;
    QList<QWidget *> m_pages;
    QList<QPushButton *> m_buttons;
    QStringList m_titles;
    bool m_navigationEnabled = true;
};

} // namespace Controls

#endif
