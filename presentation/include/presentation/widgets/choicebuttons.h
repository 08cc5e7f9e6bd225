#ifndef PRESENTATION_WIDGETS_CHOICEBUTTONS_H
#define PRESENTATION_WIDGETS_CHOICEBUTTONS_H

#include "presentation/presentation_export.h"
#include "presentation/widgets/buttons.h"

#include <QListView>
#include <QPushButton>
#include <QWidget>
#include <memory>

class QLabel;
class QListWidget;

// A popup window with an optional title and a list in list or icon mode, sized to its items.
class PRESENTATION_EXPORT PopupWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PopupWidget(QWidget *parent = nullptr);
    ~PopupWidget() override;

    void addItem(const QString &text);
    void addItems(const QList<QString> &texts, int currentRow);
    void clear();
    void setCurrentItem(const QString &text);
    QString currentText() const;
    void setItemEnabled(const QString &text, bool enabled);
    void setItemEnabled(int row, bool enabled);
    void setItemTextAlignment(Qt::Alignment alignment);
    Qt::Alignment itemTextAlignment() const;
    void setTitleText(const QString &text);
    QString titleText() const;
    void setTitleVisible(bool visible);
    bool titleVisible() const;
    void setViewMode(QListView::ViewMode mode);
    QListView::ViewMode viewMode() const;
    void setIconSize(int width, int height);
    QSize iconSize() const;
    // At least 1: icon mode lays the items out in rows of this many cells.
    void setItemCountPerRow(int count);
    int itemCountPerRow() const;
    void setWidgetFixedWidth(int width);
    int widgetFixedWidth() const;
    QListWidget *listWidget() const;

    // Sizes the popup to its items; it does not show it.
    void popup();

signals:
    void currentItemChanged(const QString &text);
    void widgetClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A LabelButton that shows the current choice of a list of value/text pairs and offers the
// list in a popup below itself.
class PRESENTATION_EXPORT EnumTextButton : public LabelButton
{
    Q_OBJECT
public:
    struct EnumSpec
    {
        int value = 0;
        QString text;
        bool operator==(const EnumSpec &other) const { return value == other.value && text == other.text; }
        bool operator!=(const EnumSpec &other) const { return !(*this == other); }
    };

    explicit EnumTextButton(QWidget *parent = nullptr);
    ~EnumTextButton() override;

    void setEnums(const QList<EnumSpec> &enums);
    QList<EnumSpec> enums() const;
    bool setCurrentEnum(int value);
    bool setCurrentEnum(const EnumSpec &entrySpec);
    EnumSpec currentEnumSpec() const;
    int currentEnumValue() const;

    void setItemEnabled(const QString &text, bool enabled);
    void setItemEnabled(int row, bool enabled);
    void setIconSize(int width, int height);
    QSize iconSize() const;
    void setItemCountPerRow(int count);
    int itemCountPerRow() const;
    void setTitleText(const QString &text);
    QString titleText() const;
    void setTitleVisible(bool visible);
    bool titleVisible() const;
    void setViewMode(QListView::ViewMode mode);
    PopupWidget *popupWidget() const;

signals:
    void currentItemEdited(int value);
    void currentItemToggled(int value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onClicked(bool checked);
    void onPopupWidgetItemChanged(const QString &text);
    void onCurrentItemToggled(int value);
    void updatePopupPosition();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A checkable push button that offers a menu of value/name pairs and reports the clicked one.
class PRESENTATION_EXPORT MenuButton : public QPushButton
{
    Q_OBJECT
public:
    struct MenuSpec
    {
        int value = 0;
        QString displayName;
    };

    explicit MenuButton(QWidget *parent = nullptr);
    explicit MenuButton(const QString &text, QWidget *parent = nullptr);
    ~MenuButton() override;

    void addMenuItem(int value, const QString &displayName);
    void setMenuItems(const QList<MenuSpec> &items);
    QList<MenuSpec> menuItems() const;
    void clearMenuItems();
    void setItemTextAlignment(Qt::Alignment alignment);

    void setItemEnabled(const QString &text, bool enabled);
    void setItemEnabled(int row, bool enabled);
    void setIconSize(int width, int height);
    QSize iconSize() const;
    void setItemCountPerRow(int count);
    int itemCountPerRow() const;
    void setTitleText(const QString &text);
    QString titleText() const;
    void setTitleVisible(bool visible);
    bool titleVisible() const;
    void setViewMode(QListView::ViewMode mode);
    PopupWidget *popupWidget() const;

signals:
    void menuItemClicked(int value);
    void menuItemClicked(const QString &displayName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private slots:
    void onPopupWidgetItemChanged(const QString &displayName);
    void updatePopupPosition();

private:
    void setupButton();
    int getValueByDisplayName(const QString &name) const;

    struct Private;
    std::unique_ptr<Private> d;
};

namespace Presentation {
// Where a popup of the given size opens for a button at the given global rectangle: below it,
// or above it when it would come closer than 5 pixels to the bottom of the available area.
PRESENTATION_EXPORT QPoint popupTopLeft(const QRect &buttonGlobal, const QSize &popup, const QRect &available,
                                        int gap = 0);
} // namespace Presentation

#endif
