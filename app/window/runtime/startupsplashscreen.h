#ifndef LUMETRA_RUNTIME_STARTUPSPLASHSCREEN_H
#define LUMETRA_RUNTIME_STARTUPSPLASHSCREEN_H

#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QSplashScreen>
#include <functional>

class QScreen;
class QTimer;

// Shown from early start-up until the main window has drawn its first traces (or a limit has
// passed); a click does not close it.
class StartupSplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    static constexpr int Width = 800;
    static constexpr int Height = 450;

    StartupSplashScreen();
    ~StartupSplashScreen() override;

    void showCentered(QScreen *screen);
    void repaintIfVisible();
    void finishAfterPresentation(QWidget *window, std::function<bool()> predicate, int timeoutMs);

    // Geometry of the splash inside a screen area; empty when the area is empty.
    static QRect centeredGeometry(const QRect &area);
    bool isWaitingForPresentation() const;

protected:
    void drawContents(QPainter *painter) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void pollPresentation();

    QPixmap m_artwork;
    QTimer *m_pollTimer;
    QElapsedTimer m_presentationClock;
    int m_presentationTimeoutMs = 3000;
    QPointer<QWidget> m_target;
    std::function<bool()> m_predicate;
};

// Transparent overlay with a vertical red notice; clicks pass through.
class TestNoticeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TestNoticeWidget(QWidget *parent = nullptr);
    QString noticeText() const;

private:
    class QLabel *m_label;
};

#endif
