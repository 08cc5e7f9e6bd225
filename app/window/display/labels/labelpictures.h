#ifndef LUMETRA_DISPLAY_LABELPICTURES_H
#define LUMETRA_DISPLAY_LABELPICTURES_H

#include <QHash>
#include <QObject>
#include <QPixmap>

class QLabel;

// Labels laid over a plot repaint with every update of the plot under them, and laying out their
// text again each time cost more than the plot's curves. A watched label is drawn once into a
// picture for its text, size and look and shown from that picture until one of them changes.
class LabelPictures : public QObject
{
public:
    explicit LabelPictures(QObject *parent = nullptr) : QObject(parent)
    {
        setObjectName(QStringLiteral("labelPictures"));
    }

    void watch(QLabel *label);
    // Every label below the widget (the widget itself when it is one).
    void watchLabelsOf(QWidget *widget);
    // How many times a label was drawn into its picture.
    int renders() const { return m_renders; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Picture
    {
        QLabel *label = nullptr;
        QPixmap pixmap;
        QString text;
        QSize size;
        qreal ratio = 0.0;
        int alignment = 0;
        bool current = false;
    };
    static bool fits(const Picture &picture, const QLabel *label);
    void takePictures();

    // Keyed by the object: a label being destroyed still sends events as a plain widget.
    QHash<const QObject *, Picture> m_pictures;
    bool m_taking = false;
    bool m_queued = false;
    int m_renders = 0;
};

#endif
