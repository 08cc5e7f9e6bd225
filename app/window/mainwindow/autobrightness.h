#ifndef LUMETRA_MAINWINDOW_AUTOBRIGHTNESS_H
#define LUMETRA_MAINWINDOW_AUTOBRIGHTNESS_H

#include <QObject>

class QTimer;

namespace Utils {

// Dims the display after a period without mouse or touch input and restores it on the next.
class AutoBrightness : public QObject
{
    Q_OBJECT
public:
    explicit AutoBrightness(QObject *parent = nullptr);
    ~AutoBrightness() override;

    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    void setTimeout(int ms);
    int timeout() const { return m_timeoutMs; }
    void setDimLevel(double level) { m_dimLevel = level; }
    bool isDimmed() const { return m_dimmed; }

public slots:
    void onTimeout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreBrightness();

    bool m_enabled = false;
    QTimer *m_idleTimer;
    double m_dimLevel = 1.0 / 255.0;
    double m_savedBrightness = 1.0;
    bool m_dimmed = false;
    int m_timeoutMs = 1200000;
    bool m_touchActive = false;
};

} // namespace Utils

#endif
