/*
 * Implements three small touch widgets that do not depend on each other. The paged menu keeps all
 * its items in one layout and pages by showing and hiding them: each change to the items, the page
 * size or the page ends in updatePaging, which recomputes visibility and buttons from m_items,
 * m_perPage and m_page. The pin and close pair forwards its buttons' signals, and the combo box
 * only replaces its popup view.
 */
#include "controls/pagedmenuwidget.h"
#include "controls/pushpinclosebutton.h"
#include "controls/ucuicombobox.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

namespace Controls {

PagedMenuWidget::PagedMenuWidget(QWidget *parent)
    : QWidget(parent), m_itemsLayout(new QVBoxLayout), m_previous(new QPushButton(tr("Previous"), this)),
      m_next(new QPushButton(tr("Next"), this))
{
    m_previous->setObjectName(QStringLiteral("pagedMenuPreviousButton"));
    m_next->setObjectName(QStringLiteral("pagedMenuNextButton"));
    m_itemsLayout->setContentsMargins(0, 0, 0, 0);
    auto *paging = new QHBoxLayout;
    paging->addWidget(m_previous);
    paging->addStretch(1);
    paging->addWidget(m_next);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_itemsLayout);
    layout->addStretch(1);
    layout->addLayout(paging);
    connect(m_previous, &QPushButton::clicked, this, [this] { setCurrentPage(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { setCurrentPage(m_page + 1); });
    updatePaging();
}

PagedMenuWidget::~PagedMenuWidget() = default;

// Skips entries whose widget was deleted elsewhere, so the result holds no null pointers and may
// be shorter than m_items.
QList<QWidget *> PagedMenuWidget::items() const
{
    QList<QWidget *> list;
    for (const QPointer<QWidget> &w : m_items) {
        if (w)
            list.append(w.data());
    }
    return list;
}

// Null and items already present are ignored. The current page stays, so an item added beyond it
// remains hidden until its page is chosen.
void PagedMenuWidget::addItem(QWidget *item)
{
    if (!item || items().contains(item))
        return;
    item->setParent(this);
    m_items.append(item);
    m_itemsLayout->addWidget(item);
    updatePaging();
}

void PagedMenuWidget::removeItem(QWidget *item)
{
    if (!item || !items().contains(item))
        return;
    m_items.removeAll(item);
    m_itemsLayout->removeWidget(item);
    item->hide();
    updatePaging();
}

void PagedMenuWidget::clearItems()
{
    const QList<QWidget *> all = items();
    // The list is emptied before the widgets are deleted, so it holds none of them while their
    // destructors run.
    m_items.clear();
    for (QWidget *w : all) {
        m_itemsLayout->removeWidget(w);
        delete w;
    }
    m_page = 0;
    updatePaging();
}

// An item that is not in the list leaves everything as it is. The loop works on a copy, so
// shrinking m_items does not shift its indexes.
void PagedMenuWidget::removeItemsAfter(QWidget *item)
{
    const QList<QWidget *> all = items();
    const int at = all.indexOf(item);
    if (at < 0)
        return;
    for (int i = all.size() - 1; i > at; --i) {
        m_items.removeAll(all.at(i));
        m_itemsLayout->removeWidget(all.at(i));
        delete all.at(i);
    }
    updatePaging();
}

void PagedMenuWidget::setItemsPerPage(int count)
{
    m_perPage = qMax(1, count);
    updatePaging();
}

// Rounds up: 13 items at 6 per page give (13 + 5) / 6 = 3 pages. An empty menu still counts as one
// page, which keeps the bounds 0 to pageCount() - 1 valid.
int PagedMenuWidget::pageCount() const
{
    const int n = items().size();
    return qMax(1, (n + m_perPage - 1) / m_perPage);
}

// Out-of-range pages are clamped, and the signal is sent only when the page really changes.
void PagedMenuWidget::setCurrentPage(int page)
{
    const int p = qBound(0, page, pageCount() - 1);
    if (p == m_page)
        return;
    m_page = p;
    updatePaging();
    emit currentPageChanged(p);
}

void PagedMenuWidget::resetToFirstPage()
{
    setCurrentPage(0);
}

void PagedMenuWidget::updatePaging()
{
    m_items.removeAll(nullptr);
    // Removing items or raising the page size can leave m_page past the end, so it is pulled back
    // here, without currentPageChanged. Item 7 at 6 per page then shows on page 7 / 6 = 1, the
    // second one.
    m_page = qBound(0, m_page, pageCount() - 1);
    const QList<QWidget *> all = items();
    for (int i = 0; i < all.size(); ++i)
        all.at(i)->setVisible(i / m_perPage == m_page);
    const bool paged = pageCount() > 1;
    m_previous->setVisible(paged);
    m_next->setVisible(paged);
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page < pageCount() - 1);
}

PushpinCloseButton::PushpinCloseButton(QWidget *parent)
    : QWidget(parent), m_pin(new QPushButton(this)), m_close(new QPushButton(this))
{
    m_pin->setObjectName(QStringLiteral("pushpinButton"));
    m_close->setObjectName(QStringLiteral("pushpinCloseButton"));
    m_pin->setCheckable(true);
    m_pin->setText(tr("Pin"));
    m_close->setText(QStringLiteral("X"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_pin);
    layout->addWidget(m_close);
    // toggled fires only on a change, so calling setPinned with the present state emits nothing.
    connect(m_pin, &QPushButton::toggled, this, &PushpinCloseButton::pinnedChanged);
    connect(m_close, &QPushButton::clicked, this, [this] {
        // Emitted before hiding, so directly connected receivers run while the window is still up.
        emit closeClicked();
        window()->hide();
    });
}

PushpinCloseButton::~PushpinCloseButton() = default;

bool PushpinCloseButton::isPinned() const
{
    return m_pin->isChecked();
}

void PushpinCloseButton::setPinned(bool pinned)
{
    m_pin->setChecked(pinned);
}

UcUiComboBox::UcUiComboBox(QWidget *parent) : QComboBox(parent)
{
    setView(new QListView(this));
}

UcUiComboBox::~UcUiComboBox() = default;

} // namespace Controls
