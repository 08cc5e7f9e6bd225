#ifndef LUMETRA_CONTROLS_PAGEDMENUWIDGET_H
#define LUMETRA_CONTROLS_PAGEDMENUWIDGET_H

#include "controls/controls_export.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace Controls {

// A column of items shown a page at a time, with previous and next buttons when the items do
// not fit on one page.
class CONTROLS_EXPORT PagedMenuWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PagedMenuWidget(QWidget *parent = nullptr);
    ~PagedMenuWidget() override;

    // Takes ownership (the widget becomes a child).
    void addItem(QWidget *item);
    // Gives the item back without deleting it (it keeps this widget as parent, hidden).
    void removeItem(QWidget *item);
    // Deletes every item.
    void clearItems();
    // Deletes every item after the given one.
    void removeItemsAfter(QWidget *item);
    QList<QWidget *> items() const;

    void setItemsPerPage(int count);
    int itemsPerPage() const { return m_perPage; }
    int pageCount() const;
    int currentPage() const { return m_page; }
    void setCurrentPage(int page);
    void resetToFirstPage();
    // Shows the items of the current page and the paging buttons as needed.
    void updatePaging();

    QPushButton *previousButton() const { return m_previous; }
    QPushButton *nextButton() const { return m_next; }

signals:
    void currentPageChanged(int page);

private:
    QVBoxLayout *m_itemsLayout;
    QPushButton *m_previous;
    QPushButton *m_next;
    QList<QPointer<QWidget>> m_items;
    int m_perPage = 6;
    int m_page = 0;
};

} // namespace Controls

#endif
