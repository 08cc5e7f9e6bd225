#ifndef PRESENTATION_WIDGETS_BUTTONS_H
#define PRESENTATION_WIDGETS_BUTTONS_H

#include "presentation/presentation_export.h"

#include <QAbstractButton>
#include <QMargins>
#include <memory>

class QGridLayout;
class QLabel;

// A QAbstractButton that paints itself as a push button and can let presses through to its
// parent (for example a scrolling area).
class PRESENTATION_EXPORT AbstractButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(bool clickable READ clickable WRITE setClickable)
public:
    explicit AbstractButton(QWidget *parent = nullptr);
    ~AbstractButton() override;

    bool clickable() const;
    void setClickable(bool clickable);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_clickable = true;
};

// A name label and an exchangeable info widget in a grid.
class PRESENTATION_EXPORT InfoButton : public AbstractButton
{
    Q_OBJECT
    Q_PROPERTY(LayoutType layoutType READ layoutType WRITE setLayoutType)
    Q_PROPERTY(Qt::Alignment textAlignment READ textAlignment WRITE setTextAlignment)
    Q_PROPERTY(QMargins textMargins READ textMargins WRITE setTextMargins)
public:
    enum LayoutType { NameAboveInfo = 0, NameLeftOfInfo = 1, InfoAboveName = 2, InfoLeftOfName = 3 };
    Q_ENUM(LayoutType)

    explicit InfoButton(QWidget *parent = nullptr);
    ~InfoButton() override;

    // The name label's text, not QAbstractButton's own.
    void setText(const QString &text);
    QString text() const;
    void setTextAlignment(Qt::Alignment alignment);
    Qt::Alignment textAlignment() const;
    void setTextMargins(const QMargins &margins);
    QMargins textMargins() const;
    // The new widget takes the old one's place; the old one is deleted.
    void setInfoWidget(QWidget *widget);
    QWidget *infoWidget() const;
    void setLayoutType(LayoutType type);
    LayoutType layoutType() const;

    QGridLayout *gridLayout() const;
    QLabel *nameLabel() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// An InfoButton whose info widget is a value label that elides long text at its start.
class PRESENTATION_EXPORT LabelButton : public InfoButton
{
    Q_OBJECT
    Q_PROPERTY(QString labelText READ labelText WRITE setLabelText)
    Q_PROPERTY(Qt::Alignment labelAlignment READ labelAlignment WRITE setLabelAlignment)
    Q_PROPERTY(QMargins labelMargins READ labelMargins WRITE setLabelMargins)
    Q_PROPERTY(QFont labelFont READ labelFont WRITE setLabelFont)
public:
    explicit LabelButton(QWidget *parent = nullptr);
    ~LabelButton() override;

    void setLabelText(const QString &text);
    QString labelText() const;
    void setLabelAlignment(Qt::Alignment alignment);
    Qt::Alignment labelAlignment() const;
    void setLabelMargins(const QMargins &margins);
    QMargins labelMargins() const;
    void setLabelFont(const QFont &font);
    QFont labelFont() const;
    QLabel *label() const;
    void setLabel(QLabel *label);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void elidedText();

    struct Private;
    std::unique_ptr<Private> d;
};

// An InfoButton whose info widget is an exclusive On/Off pair.
class PRESENTATION_EXPORT SwitchButton : public InfoButton
{
    Q_OBJECT
public:
    explicit SwitchButton(QWidget *parent = nullptr);
    ~SwitchButton() override;

    void setStatus(bool on);
    bool status() const;

signals:
    void statusChanged(bool on);

private slots:
    void onButtonClicked(QAbstractButton *button);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
