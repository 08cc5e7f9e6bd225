#ifndef PRESENTATION_WIDGETS_DRAGGABLEFRAMELESSDIALOG_H
#define PRESENTATION_WIDGETS_DRAGGABLEFRAMELESSDIALOG_H

#include "presentation/presentation_export.h"

#include <QDialog>
#include <QFrame>
#include <memory>

namespace Controls {

// The title strip across the top edge of a frameless dialog: title text and up to three
// header buttons.
class PRESENTATION_EXPORT DraggableDialogTitleBar : public QFrame
{
    Q_OBJECT
public:
    enum Button { Minimize = 1, Maximize = 2, Close = 4 };
    Q_DECLARE_FLAGS(Buttons, Button)
    Q_FLAG(Buttons)

    explicit DraggableDialogTitleBar(QDialog *dialog);
    ~DraggableDialogTitleBar() override;

    void setHeaderButton(Buttons buttons);
    void setTitleHeight(int height);
    int titleHeight() const;
    void setWindowTitle(const QString &title);
    void setWindowTitleAlignment(Qt::Alignment alignment);
    Qt::Alignment windowTitleAlignment() const;

private slots:
    void onMinimizeClicked();
    void onMaximizeClicked();

private:
    void initTitleBar();
    void updateButtonSizes();

    struct Private;
    std::unique_ptr<Private> d;
};

// A frameless dialog with its own title strip; dragged by the strip, kept inside its parent
// and centred over it on every show.
class PRESENTATION_EXPORT DraggableFramelessDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DraggableFramelessDialog(QWidget *parent = nullptr);
    ~DraggableFramelessDialog() override;

    void setWindowTitle(const QString &title);
    void setHeaderButton(DraggableDialogTitleBar::Buttons buttons);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool resolveGlobalPosFromEvent(QEvent *event, QPoint &out) const;
    bool shouldStartDrag(QWidget *titleBar, const QPoint &localPos) const;
    void centerInParent();
    void clampToParentVisibleRect();
    void doMoveByDelta(const QPoint &delta);
    bool startSystemMoveIfSupported();
    void startDrag(const QPoint &globalPos, QEvent *event);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Controls

Q_DECLARE_OPERATORS_FOR_FLAGS(Controls::DraggableDialogTitleBar::Buttons)

#endif
