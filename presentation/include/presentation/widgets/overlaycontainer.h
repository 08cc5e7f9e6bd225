#ifndef PRESENTATION_WIDGETS_OVERLAYCONTAINER_H
#define PRESENTATION_WIDGETS_OVERLAYCONTAINER_H

#include "presentation/presentation_export.h"

#include <QFrame>
#include <memory>

class QDialog;

namespace Controls {

// Covers a host widget, optionally dims it, and shows one dialog above it; presses outside
// the dialog are caught here so nothing underneath reacts.
class PRESENTATION_EXPORT OverlayContainer : public QFrame
{
    Q_OBJECT
public:
    enum OutsideClickAction { NoAction = 0, AcceptDialog = 1, RejectDialog = 2 };
    Q_ENUM(OutsideClickAction)
    enum DialogPlacement { CenterInHost = 0, BesideAnchor = 1 };
    Q_ENUM(DialogPlacement)

    explicit OverlayContainer(QWidget *parent = nullptr);
    ~OverlayContainer() override;

    void attachToHost(QWidget *host);
    void showWithDialog(QDialog *dialog, OutsideClickAction action = NoAction, bool dim = false,
                        DialogPlacement placement = CenterInHost, QWidget *anchor = nullptr);
    QDialog *activeDialog() const;
    void setDimEnabled(bool enabled);
    bool dimEnabled() const;
    void setOutsideClickAction(OutsideClickAction action);

    // Where a dialog of the given size goes beside an anchor inside a container (both rectangles
    // in the dialog's coordinates): left of the anchor, tops level, pushed back inside.
    static QPoint besideAnchorPosition(const QRect &anchor, const QRect &container, const QSize &dialog);

signals:
    void outsideClicked();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void handleOutsideClick();
    void updateBackground();
    void updateGeometryToHost();
    QWidget *placementContainer() const;
    bool isInsideDialog(const QPoint &globalPos, const QPoint &localPos) const;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Controls

#endif
