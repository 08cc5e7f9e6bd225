#ifndef PRESENTATION_INPUT_TOUCHNUMKEYBOARD_H
#define PRESENTATION_INPUT_TOUCHNUMKEYBOARD_H

#include "presentation/presentation_export.h"

#include <QDialog>
#include <QList>
#include <QScopedPointer>

class QWheelEvent;

namespace Controls {

class TouchNumKeyboardPrivate;

// The on-screen numeric keypad. Its keys are synthesised key events delivered through its
// indicator line to a receiver (normally a unit adapter), which converts, steps and confirms.
class PRESENTATION_EXPORT TouchNumKeyboard : public QDialog
{
    Q_OBJECT
public:
    struct KeySpec
    {
        int key = Qt::Key_unknown;
        QString label;
        QString text;
    };
    enum PressOutsidePolicy { PressOutsideIgnored = 0, PressOutsideConfirms = 1, PressOutsideCancels = 2 };
    Q_ENUM(PressOutsidePolicy)

    explicit TouchNumKeyboard(QWidget *parent = nullptr);
    ~TouchNumKeyboard() override;

    void setReceiver(QObject *receiver);
    QObject *receiver() const;

    // False when more than six keys were given; the first six are used.
    bool setShortcutKeys(const QList<KeySpec> &keys);
    QList<KeySpec> shortcutKeys() const;

    void setIndicatorText(const QString &text, int selectionStart = -1, int selectionLength = 0,
                          int cursorPosition = -1);
    QString indicatorText() const;
    void setIndicatorTextAlignment(Qt::Alignment alignment);
    Qt::Alignment indicatorTextAlignment() const;
    // The message of the last refused entry; empty while the entry is fine.
    QString errorText() const;

    void showGlobal();
    void setPopupAnchorWidget(QWidget *anchor);
    QWidget *popupAnchorWidget() const;
    void setPressOutsidePolicy(PressOutsidePolicy policy);
    PressOutsidePolicy pressOutsidePolicy() const;

    // The keypad's own title line, not the dialog's window title.
    void setWindowTitle(const QString &title);
    QString windowTitle() const;
    void setWindowTitleAlignment(Qt::Alignment alignment);
    Qt::Alignment windowTitleAlignment() const;
    void setTitleWidget(QWidget *widget, Qt::Alignment alignment = Qt::AlignRight);
    QWidget *titleWidget() const;

public slots:
    void open() override;
    int exec() override;

signals:
    void indicatorDoubleClick(int pos);
    void indicatorPress(int pos);
    void indicatorMove(int pos);
    void indicatorRelease(int pos);
    void indicatorWheel(QWheelEvent *event);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

protected slots:
    void clickedKey();
    void shortCutsKeyClicked();
    void updateButtons();
    void onFinished(int result);
    bool sendEvent(QEvent *event);

private:
    void deliverKey(const KeySpec &entrySpec);
    void handlePressOutside();
    bool indicatorFilter(QEvent *event);
    bool titleFilter(QObject *watched, QEvent *event);
    bool beginDrag(const QPoint &globalPos);
    void dragTo(const QPoint &globalPos);
    void placeTitleRow(QWidget *widget, Qt::Alignment widgetSide, Qt::Alignment labelAlignment);

    QScopedPointer<TouchNumKeyboardPrivate> d;
    Q_DECLARE_PRIVATE_D(d, TouchNumKeyboard)
};

} // namespace Controls

Q_DECLARE_METATYPE(Controls::TouchNumKeyboard::KeySpec)

#endif
