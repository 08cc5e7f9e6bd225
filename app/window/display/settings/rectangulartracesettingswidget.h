#ifndef LUMETRA_DISPLAY_RECTANGULARTRACESETTINGSWIDGET_H
#define LUMETRA_DISPLAY_RECTANGULARTRACESETTINGSWIDGET_H

#include <QHash>
#include <QList>
#include <QPointer>
#include <QVector>
#include <functional>
#include <graph/tabletsettingswidget.h>
#include <memory>

class QPushButton;
class QScreen;
class RectangularDisplay;
class RectangularProfile;
class TraceManager;

// The trace page of one rectangular plot: a row per trace (on/off, S-parameter, format,
// scale, reference level and position, autoscale), the memory and maths row and the limit
// test row. It floats as a frameless tool window centred over its host.
class RectangularTraceSettingsWidget : public Graph::TabletSettingsWidget
{
    Q_OBJECT
public:
    // How the page reaches the limit table editor: create makes the editor of a display (the
    // page keeps one per trace), setTraceContext binds it to a trace and its row name. Without
    // hooks, "Limit Table" only emits limitTableRequested.
    struct LimitTableEditorHooks
    {
        std::function<QWidget *(RectangularTraceSettingsWidget *owner, RectangularDisplay *display,
                                QWidget *parent)>
            create;
        std::function<void(QWidget *editor, int traceId, const QString &name)> setTraceContext;
    };
    static void setLimitTableEditorHooks(const LimitTableEditorHooks &hooks);

    explicit RectangularTraceSettingsWidget(RectangularProfile *profile, QWidget *parent = nullptr);
    ~RectangularTraceSettingsWidget() override;

    int currentTraceId() const;
    void updateState();
    void updateTraceRows(const QVector<int> &liveIds);
    void installActionRows();

    // What tests and the window code look at.
    QPushButton *memoryButton() const { return m_memoryButton; }
    QPushButton *dataToMemoryButton() const { return m_dataToMemoryButton; }
    QPushButton *mathButton() const { return m_mathButtons.value(0); }
    QPushButton *showButton() const { return m_showButtons.value(0); }
    QPushButton *limitTestButton() const { return m_limitTestButton; }
    QPushButton *limitTableButton() const { return m_limitTableButton; }
    QWidget *limitTableEditor(int traceId) const { return m_limitTableDialogs.value(traceId).data(); }
    int selectedTraceId() const { return m_selectedTraceId; }
    bool actionRowsInstalled() const { return m_actionRowsInstalled; }
    QScreen *hostScreen() const;

signals:
    void limitTestChanged(int traceId, bool enabled);
    void limitTableRequested(int traceId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Form;

    void buildMemoryRow();
    void buildLimitRow();
    void updateShowButtons(bool enabled);
    void applyPairDisplayMode(int mode);
    void onMemoryClicked(bool checked);
    void onDataToMemoryClicked();
    void updateLimitTest();
    void onLimitTestClicked(bool checked);
    void openLimitTable();
    bool currentTraceDrawnRectangular(int id) const;
    void fitToContent();
    void repositionOverHost();
    void scheduleReposition();
    void logPopupState(const QString &stage);
    RectangularDisplay *display() const;

    std::unique_ptr<Form> m_form;
    RectangularProfile *m_profile;
    TraceManager *m_traceManager = nullptr;
    bool m_hasMemoryTraces = false;
    QList<QWidget *> m_memoryRowContainers;
    QPushButton *m_memoryButton = nullptr;
    QPushButton *m_dataToMemoryButton = nullptr;
    int m_selectedTraceId = -1;
    QList<QPushButton *> m_mathButtons;
    QList<QPushButton *> m_showButtons;
    QPushButton *m_limitTestButton = nullptr;
    QPushButton *m_limitTableButton = nullptr;
    QHash<int, QPointer<QWidget>> m_limitTableDialogs;
    bool m_actionRowsInstalled = false;
    QPointer<QWidget> m_host;
    bool m_repositionPending = false;
    quint64 m_hostGeometryGeneration = 0;
};

#endif
