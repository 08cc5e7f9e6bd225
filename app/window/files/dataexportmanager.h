#ifndef LUMETRA_FILES_DATAEXPORTMANAGER_H
#define LUMETRA_FILES_DATAEXPORTMANAGER_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class PlotContextManager;
class VnaAsyncConfigurator;
class VnaPropertyManager;
struct RectPlotContext;

namespace Graph {
class LayoutManager;
}

// The Data menu: trace, S-parameter and Touchstone exports into "../data/" through the shared
// save dialog, imports into the hidden memory plot, and the data-show mode that displays them.
// Every export and import tells the user how it ended.
class DataExportManager : public QObject
{
    Q_OBJECT
public:
    DataExportManager(PlotContextManager *plots, VnaPropertyManager *properties, Graph::LayoutManager *layout,
                      VnaAsyncConfigurator *configurator, QObject *parent = nullptr);
    ~DataExportManager() override;

    bool isTouchstoneS2PAvailable() const;
    bool isDataShowEnabled() const { return m_dataShow; }
    // Where the dialogs open; "../data/" by default.
    void setDataFolder(const QString &folder) { m_dataFolder = folder; }
    // The short message after an export or import; the shared notification by default.
    std::function<void(const QString &)> notify;

public slots:
    void exportActiveTraceCSV();
    void exportAllSParamsCSV();
    void exportTouchstoneS2P();
    void importData(const QString &fileType);
    void setDataShowEnabled(bool enabled);

signals:
    void importedDataAvailable(bool available);
    void dataShowChanged(bool enabled);
    void touchstoneS2PAvailabilityChanged(bool available);

private:
    RectPlotContext *targetPlot() const;
    int sweepSettingMode() const;
    QString folder() const;
    void report(bool ok, const QString &path, const QString &error);
    void onMemoryTracesCleared();

    PlotContextManager *m_plots = nullptr;
    QPointer<VnaPropertyManager> m_properties;
    QPointer<Graph::LayoutManager> m_layout;
    QPointer<VnaAsyncConfigurator> m_configurator;
    QString m_dataFolder; // the user's data folder unless set
    bool m_dataShow = false;
    bool m_memoryHooked = false;
};

#endif
