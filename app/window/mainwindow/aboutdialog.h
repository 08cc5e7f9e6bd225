#ifndef LUMETRA_MAINWINDOW_ABOUTDIALOG_H
#define LUMETRA_MAINWINDOW_ABOUTDIALOG_H

#include "presentation/widgets/draggableframelessdialog.h"

#include <QPointer>

class QGridLayout;
class QLabel;
class VnaAsyncConfigurator;

// Program, instrument and server versions in one small window, for support questions.
class AboutDialog : public Controls::DraggableFramelessDialog
{
    Q_OBJECT
public:
    // installationRoot: the folder holding bin/ and server/; empty means the program's own.
    explicit AboutDialog(VnaAsyncConfigurator *configurator, QWidget *parent = nullptr,
                         const QString &installationRoot = QString());

    // The measurement server's version from "server/version.json" (then the release folder's
    // file) under the parent of the program's folder; empty when none gives one.
    static QString readServerVersion();
    static QString readServerVersion(const QString &baseFolder);
    // The program's source revision, fixed at build time.
    static QString sourceRevision();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *addRow(const QString &name, const QString &value);
    static void setValueText(QLabel *label, const QString &text);
    void refreshDeviceRows();

    QPointer<VnaAsyncConfigurator> m_configurator;
    QGridLayout *m_grid = nullptr;
    QLabel *m_device = nullptr;
    QLabel *m_uid = nullptr;
    QLabel *m_hardware = nullptr;
    QLabel *m_firmware = nullptr;
};

#endif
