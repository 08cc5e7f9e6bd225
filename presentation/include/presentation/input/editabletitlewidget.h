#ifndef PRESENTATION_INPUT_EDITABLETITLEWIDGET_H
#define PRESENTATION_INPUT_EDITABLETITLEWIDGET_H

#include "presentation/presentation_export.h"

#include <QStringList>
#include <QWidget>
#include <memory>

namespace Controls {

class BaseUnitAdapter;
class TouchNumKeyboard;

// A text field for one value with a unit suffix, bound to the touch keypad and a unit adapter:
// focusing it hands the units to the keypad, leaving it commits the entry.
class PRESENTATION_EXPORT IEditableTitleWidget : public QWidget
{
    Q_OBJECT
public:
    IEditableTitleWidget(TouchNumKeyboard *keyboard, BaseUnitAdapter *unitAdapter, QWidget *parent = nullptr);
    ~IEditableTitleWidget() override;

    // Units offered on the keypad when the adapter has none.
    void setDummyDisplayUnits(const QStringList &units);

public slots:
    virtual void onFocus();
    virtual void setEditorText(QString text, int selectionStart, int selectionLength, int cursorPosition) = 0;

signals:
    void focusedOut();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

    void overrideKeyboardFocusProxy(QWidget *proxy);
    void restoreKeyboardFocusProxy();
    TouchNumKeyboard *keyboard() const;
    BaseUnitAdapter *unitAdapter() const;
    bool entryCommitted() const;
    void setEntryCommitted(bool committed);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The concrete field: a "Step" label above the editor, framed in the theme's border colour.
class PRESENTATION_EXPORT EditableWidget : public IEditableTitleWidget
{
    Q_OBJECT
public:
    EditableWidget(TouchNumKeyboard *keyboard, BaseUnitAdapter *unitAdapter, QWidget *parent = nullptr);
    ~EditableWidget() override;

public slots:
    void onFocus() override;
    void setEditorText(QString text, int selectionStart, int selectionLength, int cursorPosition) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void onThemeChanged();

private:
    void onApplicationFocusChanged(QWidget *old, QWidget *now);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Controls

#endif
