/*
 * Shows the start-up picture, keeps it up until a condition holds or time runs out, and then hands
 * over to the main window. showCentered comes first and waits briefly for the window system to
 * expose the splash. finishAfterPresentation then stores the target, the condition and the limit
 * and polls once at once; pollPresentation repeats on a timer until it can finish. The second
 * class is a notice overlay whose text is fixed when it is built.
 */
#include "runtime/startupsplashscreen.h"

#include "update/releasevariant.h"
#include "utils/translator.h"

#include <QDebug>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {
const QColor BackgroundColour(0, 4, 32);
}

StartupSplashScreen::StartupSplashScreen() : m_pollTimer(new QTimer())
{
    m_artwork.load(QStringLiteral(":/startup/splashscreen.png"));
    setObjectName(QStringLiteral("startupSplashScreen"));
    setWindowTitle(QStringLiteral("Lumetra"));
    // Tells Qt that painting covers every pixel, so nothing is erased beforehand. drawContents
    // keeps that promise by filling the whole area before it draws the picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without the resource a plain picture of the same size is painted, so the code below has a
    // pixmap to show and centre.
    if (m_artwork.isNull()) {
        qWarning().noquote() << "[Startup] Embedded splash artwork is unavailable.";
        m_artwork = QPixmap(Width, Height);
        m_artwork.fill(BackgroundColour);
        QPainter painter(&m_artwork);
        QFont font = painter.font();
        font.setPixelSize(100);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(m_artwork.rect(), Qt::AlignCenter, QStringLiteral("Lumetra"));
    }
    setPixmap(m_artwork);
    m_pollTimer->setInterval(20);
    connect(m_pollTimer, &QTimer::timeout, this, &StartupSplashScreen::pollPresentation);
}

StartupSplashScreen::~StartupSplashScreen()
{
    // The timer is created without a parent, so it is deleted here.
    m_pollTimer->stop();
    delete m_pollTimer;
}

QRect StartupSplashScreen::centeredGeometry(const QRect &area)
{
    if (area.isEmpty())
        return QRect();
    // Floor division keeps negative offsets on screens smaller than the splash.
    auto half = [](int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); };
    // An area of 1280x800 at the origin gives x = 480 / 2 = 240 and y = 350 / 2 = 175. On 640x400
    // the differences are -160 and -50, so the splash starts at -80, -25 and overhangs on all
    // sides. An odd -5 gives -3, where plain division would give -2.
    return QRect(area.x() + half(area.width() - Width), area.y() + half(area.height() - Height), Width,
                 Height);
}

void StartupSplashScreen::showCentered(QScreen *screen)
{
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QRect geometry = m_artwork.isNull() ? QRect() : centeredGeometry(area);
    if (screen) {
        // Creates the native window now, so that windowHandle() exists and the screen can be set
        // before the splash is shown.
        create();
        if (QWindow *window = windowHandle())
            window->setScreen(screen);
    }
    setFixedSize(geometry.size());
    move(geometry.topLeft());
    show();
    QWindow *window = windowHandle();
    if (window && !window->isExposed()) {
        // Exposure is reported through events, so a local loop runs until the window is exposed or
        // hidden, for at most 1000 ms. User input is held back meanwhile.
        QEventLoop loop;
        QTimer check;
        check.setInterval(10);
        connect(&check, &QTimer::timeout, &loop, [&]() {
            if (!isVisible() || window->isExposed())
                loop.quit();
        });
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        check.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (window && !window->isExposed())
        qWarning().noquote() << "[Startup] Splash was not exposed in time; continuing initialization.";
    repaintIfVisible();
}

void StartupSplashScreen::repaintIfVisible()
{
    // repaint() draws at once, whereas update() would wait for the event loop, which does not run
    // while start-up work blocks the thread.
    if (isVisible())
        repaint();
}

void StartupSplashScreen::finishAfterPresentation(QWidget *window, std::function<bool()> predicate,
                                                  int timeoutMs)
{
    // A new call replaces a wait still in progress, with its own target, condition and clock. A
    // negative limit counts as 0, which means the condition is tried once and the splash then
    // finishes either way. As the first poll runs directly, the splash may be gone before this
    // returns.
    m_pollTimer->stop();
    m_target = window;
    m_predicate = std::move(predicate);
    m_presentationTimeoutMs = timeoutMs < 0 ? 0 : timeoutMs;
    m_presentationClock.start();
    pollPresentation();
}

bool StartupSplashScreen::isWaitingForPresentation() const
{
    return m_pollTimer->isActive();
}

void StartupSplashScreen::pollPresentation()
{
    // The guarded pointer turns null if the window is destroyed during the wait; the splash is
    // then merely hidden. An empty predicate counts as fulfilled.
    if (m_target) {
        if (m_predicate && !m_predicate()) {
            if (m_presentationClock.elapsed() < m_presentationTimeoutMs) {
                if (!m_pollTimer->isActive())
                    m_pollTimer->start();
                return;
            }
            qWarning().noquote() << "[Startup] Trace presentation wait timed out; showing the main window.";
        }
        // finish() waits for the window to be displayed, and events may run meanwhile. Stopping
        // the timer and clearing the state first keeps a further poll from finishing a second
        // time.
        m_pollTimer->stop();
        QWidget *target = m_target;
        m_target.clear();
        m_predicate = nullptr;
        finish(target);
        return;
    }
    m_pollTimer->stop();
    m_predicate = nullptr;
    hide();
}

void StartupSplashScreen::drawContents(QPainter *painter)
{
    const QRect area = rect();
    painter->fillRect(area, BackgroundColour);
    if (area.isEmpty() || m_artwork.isNull())
        return;
    // Keeps the proportions and centres the rest: an 800x450 picture in a 1000x450 area stays 800
    // wide, with a band of 100 pixels on each side.
    const QSize scaled = m_artwork.size().scaled(area.size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((area.width() - scaled.width()) / 2, (area.height() - scaled.height()) / 2),
                       scaled);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(target, m_artwork);
}

void StartupSplashScreen::mousePressEvent(QMouseEvent *event)
{
    // The base class would hide the splash on a click, so its handler is not called.
    event->accept();
}

TestNoticeWidget::TestNoticeWidget(QWidget *parent) : QWidget(parent), m_label(new QLabel(this))
{
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setStyleSheet(
        QStringLiteral("font-size: 20pt; color: rgba(255, 0, 0, 190); background-color: transparent;"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(10, 0, 0, 10);
    // The language is read only here, so it has to be active before the widget is built; a later
    // change leaves the text as it is. No active language counts as English.
    const QString translatorLanguage = Utils::Translator::instance()->currentLanguage();
    const bool english =
        currentReleaseVariant().language.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
        translatorLanguage.isEmpty() ||
        translatorLanguage.compare(QLatin1String("English"), Qt::CaseInsensitive) == 0;
    const QString text = english
                             ? QStringLiteral("Do\nNot\nDistribute\nor\nDisplay")
                             : QStringList({QStringLiteral("请"), QStringLiteral("勿"), QStringLiteral("对"),
                                            QStringLiteral("外"), QStringLiteral("发"), QStringLiteral("布"),
                                            QStringLiteral("与"), QStringLiteral("展"), QStringLiteral("示")})
                                   .join(QLatin1Char('\n'));
    m_label->setText(text);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_label);
    adjustSize();
}

QString TestNoticeWidget::noticeText() const
{
    return m_label->text();
}
