// The side menu's navigation lock on its own: each page holds and gives back only its own hold.
#include "controls/rightpanel.h"
#include "sidemenu/navigationlock.h"

#include <QPushButton>
#include <QtTest>

class NavigationHoldsTest : public QObject
{
    Q_OBJECT

private slots:
    void holdsBelongToTheirPage();
};

// The lock's bookkeeping on its own: one page giving back cannot free another page's hold.
void NavigationHoldsTest::holdsBelongToTheirPage()
{
    class Menu : public Controls::RightPanel
    {
    public:
        Menu(QWidget *a, QWidget *b) { addWidgets({a, b}, {QStringLiteral("A"), QStringLiteral("B")}); }
    };
    auto *a = new QWidget;
    auto *b = new QWidget;
    Menu menu(a, b);
    QWidget loose;
    QVERIFY(!NavigationLock::setHeld(&loose, true));
    QVERIFY(menu.isFirstLevelNavigationEnabled());

    QVERIFY(NavigationLock::setHeld(a, true));
    QVERIFY(!menu.isFirstLevelNavigationEnabled());
    QVERIFY(NavigationLock::setHeld(b, false)); // b never held: nothing changes
    QVERIFY(!menu.isFirstLevelNavigationEnabled());
    QVERIFY(NavigationLock::setHeld(b, true));
    QVERIFY(NavigationLock::setHeld(a, false));
    QVERIFY(!menu.isFirstLevelNavigationEnabled()); // b still holds it
    QVERIFY(!menu.backButton()->isEnabled() && !menu.menuButton(0)->isEnabled());
    QVERIFY(NavigationLock::isHeld(b) && !NavigationLock::isHeld(a));
    QVERIFY(NavigationLock::setHeld(b, true));
    QVERIFY(NavigationLock::setHeld(b, false));
    QVERIFY(menu.isFirstLevelNavigationEnabled());
    QVERIFY(menu.backButton()->isEnabled() && menu.menuButton(1)->isEnabled());
    QVERIFY(!NavigationLock::isHeld(b));

    // A page taken down while it holds leaves the bookkeeping clean.
    QVERIFY(NavigationLock::setHeld(a, true));
    delete a;
    QVERIFY(NavigationLock::setHeld(b, true));
    QVERIFY(NavigationLock::setHeld(b, false));
    QVERIFY(menu.isFirstLevelNavigationEnabled());
}

QTEST_MAIN(NavigationHoldsTest)
#include "tst_navigationholds.moc"
