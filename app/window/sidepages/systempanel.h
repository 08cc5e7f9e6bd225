#ifndef LUMETRA_SIDEPAGES_SYSTEMPANEL_H
#define LUMETRA_SIDEPAGES_SYSTEMPANEL_H

#include <QWidget>

class MenuButton;
class QPushButton;
class QVBoxLayout;

// The side menu's "Data" page: export and import requests and the "Data show" switch. It does
// no file work itself.
class SystemPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SystemPanel(QWidget *parent = nullptr);
    ~SystemPanel() override;

public slots:
    void setDataShowAvailable(bool available);
    void setDataShowEnabled(bool enabled);
    void setTouchstoneS2PAvailable(bool available);

signals:
    void returnToMainMenu();
    void exportCSVTraceRequested(bool checked = false);
    void exportTouchStoneRequested(bool checked = false);
    void exportCSVSParamsRequested(bool checked = false);
    void importDataRequested(const QString &fileType);
    void dataShowToggled(bool enabled);

private:
    void retranslateUi();

    QVBoxLayout *m_layout = nullptr;
    MenuButton *m_exportCSV = nullptr;
    QPushButton *m_exportTouchStone = nullptr;
    MenuButton *m_importData = nullptr;
    QPushButton *m_dataShow = nullptr;
};

#endif
