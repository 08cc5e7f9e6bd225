#ifndef LUMETRA_SIDEMENU_NAVIGATIONLOCK_H
#define LUMETRA_SIDEMENU_NAVIGATIONLOCK_H

class QWidget;

namespace Controls {
class RightPanel;
}

// The side menu's first-level navigation (Back and the menu buttons), held by the pages that must
// not be left while they work. A page holds or gives back only its own hold, so one page's
// refresh cannot free the menu that another page's run keeps locked; the menu is free again once
// no page holds it.
namespace NavigationLock {

// The nearest side panel above `page`, or null.
Controls::RightPanel *enclosingPanel(const QWidget *page);

// `page` takes (`hold` true) or gives back its hold on the side panel above it. A page that holds
// nothing and gives back changes nothing. False when no side panel encloses the page.
bool setHeld(QWidget *page, bool hold);

bool isHeld(const QWidget *page);

} // namespace NavigationLock

#endif
