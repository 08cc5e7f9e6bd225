/*
 * Answers the paint events of watched labels with stored pixmaps. A paint whose picture no longer
 * fits lets the label draw itself and queues one pass, which renders the stale pictures of all
 * visible watched labels together. Later paints then come from the pixmap until a compared
 * property differs or a style event marks the picture stale.
 */
#include "display/labels/labelpictures.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

void LabelPictures::watch(QLabel *label)
{
    // A second watch of the same label would add another destroyed connection and reset its
    // picture.
    if (!label || m_pictures.contains(label))
        return;
    Picture picture;
    picture.label = label;
    m_pictures.insert(label, picture);
    label->installEventFilter(this);
    // By the time destroyed is emitted the QLabel part is gone, so the key serves only as an
    // address for the lookup.
    const QObject *key = label;
    connect(label, &QObject::destroyed, this, [this, key]() { m_pictures.remove(key); });
}

void LabelPictures::watchLabelsOf(QWidget *widget)
{
    if (!widget)
        return;
    if (auto *label = qobject_cast<QLabel *>(widget))
        watch(label);
    // The search covers all levels but runs once: labels added later need their own call.
    for (QLabel *label : widget->findChildren<QLabel *>())
        watch(label);
}

bool LabelPictures::fits(const Picture &picture, const QLabel *label)
{
    // The flag covers changes of look that the compared values can't show.
    return picture.current && picture.size == label->size() && picture.ratio == label->devicePixelRatioF() &&
           picture.alignment == int(label->alignment()) && picture.text == label->text();
}

void LabelPictures::takePictures()
{
    m_queued = false;
    for (auto it = m_pictures.begin(); it != m_pictures.end(); ++it) {
        Picture &picture = it.value();
        QLabel *label = picture.label;
        // A hidden or empty label is skipped and keeps its stale picture; its next paint queues a
        // new pass.
        if (!label->isVisible() || label->size().isEmpty() || fits(picture, label))
            continue;
        const qreal ratio = label->devicePixelRatioF();
        // At ratio 2 a 100 x 20 label gets 200 x 40 pixels, and the ratio set below makes them
        // draw at 100 x 20 again.
        picture.pixmap = QPixmap(label->size() * ratio);
        picture.pixmap.setDevicePixelRatio(ratio);
        picture.pixmap.fill(Qt::transparent);
        const QWidget::RenderFlags flags =
            label->autoFillBackground() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
        // Rendering sends a paint event through this same filter, and the flag lets the label draw
        // itself.
        m_taking = true;
        label->render(&picture.pixmap, QPoint(), QRegion(), flags);
        m_taking = false;
        picture.text = label->text();
        picture.size = label->size();
        picture.ratio = ratio;
        picture.alignment = int(label->alignment());
        picture.current = true;
        ++m_renders;
    }
}

bool LabelPictures::eventFilter(QObject *watched, QEvent *event)
{
    auto it = m_pictures.find(watched);
    if (it == m_pictures.end())
        return false;
    QLabel *label = qobject_cast<QLabel *>(watched);
    if (!label)
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        if (m_taking)
            return false;
        if (fits(*it, label)) {
            QPainter painter(label);
            painter.drawPixmap(0, 0, it->pixmap);
            // Returning true keeps the label from painting over the picture.
            return true;
        }
        // The label draws itself this once; its picture is taken outside the paint.
        if (!m_queued) {
            // Further misses before the pass runs share this one call.
            m_queued = true;
            QMetaObject::invokeMethod(
                this, [this]() { takePictures(); }, Qt::QueuedConnection);
        }
        return false;
    // The look the picture was taken with changed.
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::EnabledChange:
    case QEvent::ContentsRectChange:
        it->current = false;
        return false;
    default:
        return false;
    }
}
