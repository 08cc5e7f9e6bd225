#ifndef LUMETRA_FILES_LIMITTABLEDIALOG_H
#define LUMETRA_FILES_LIMITTABLEDIALOG_H

#include "files/limittable.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <presentation/widgets/draggableframelessdialog.h>
#include <profile/profileadapterinterfaces.h>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class RectangularDisplay;

namespace Profile {
class NumKeyboard;
template <typename T> class NumProfile;
} // namespace Profile

// Text conversion between the keypad and one limit cell: numbers with the cell's units.
class LimitTableNumProfileAdapter : public Profile::INumProfileAdapter
{
public:
    LimitTableNumProfileAdapter(Profile::NumProfile<double> *profile, bool isStimulus, int stimulusKind,
                                int responseUnit);
    ~LimitTableNumProfileAdapter() override;

    void valueTexts(QString &number, QString &unit) const override;
    QString currentText() const override;
    QStringList unitTexts() const override;
    void setValueFromText(const QString &text) override;
    void stepUp() override;
    void stepDown() override;
    void fixupText(QString &text) const override;

    QString lastInputText() const { return m_lastInputText; }

private:
    QString format(double value, const QString &typed) const;
    bool parse(const QString &text, double *value) const;
    QString committedText(const QString &text) const;

    Profile::NumProfile<double> *m_profile;
    bool m_isStimulus;
    int m_stimulusKind;
    int m_responseUnit;
    QString m_lastInputText;
};

// The touch editor of one trace's limit table. Every change goes to the display at once; the
// dialog is hidden, not deleted, when closed.
class LimitTableDialog : public Controls::DraggableFramelessDialog
{
    Q_OBJECT
public:
    static constexpr int maxRows = 100;

    LimitTableDialog(QWidget *owner, RectangularDisplay *display, QWidget *parent = nullptr);
    ~LimitTableDialog() override;

    void setTraceContext(int traceId, const QString &traceName);
    void showAndRaise();

    QTableWidget *table() const { return m_table; }
    // The rows as the display gets them; an empty table gives the default zero row.
    QList<LimitTableRow> collectRows() const;
    // The CSV the Save button writes.
    bool buildCsv(QByteArray *bytes, QString *error) const;
    QString suggestedFileName(const QDateTime &time) const;
    // Starts a keypad edit of a value cell (columns 2 to 5).
    void beginCellEdit(int row, int column);
    void closeKeypadEdit();
    void addRow();
    void deleteRow();
    void setDataFolder(const QString &folder) { m_dataFolder = folder; }

signals:
    void visibilityChanged(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void appendRow(const LimitTableRow &cells);
    void selectTableRow(int row);
    void applyRowsToDisplay();
    void refreshHeaders();
    void reloadFromDisplay();
    void renumber();
    void onValueSet(QTableWidgetItem *item, int cell, double value);
    void onSave();
    void onLoad();
    bool checkRowInXRange(const LimitTableRow &row, QString *error) const;
    void clearActiveCell();
    void warn(const QString &text);
    bool isTopmost() const;

    QTableWidget *m_table = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_load = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_close = nullptr;
    QPointer<QWidget> m_owner;
    QPointer<RectangularDisplay> m_display;
    int m_traceId = -1;
    QString m_traceName;
    int m_displayFormat = 0;
    int m_responseUnit = LimitUnitDb;
    int m_stimulusKind = LimitStimulusFrequency;
    bool m_busy = false;
    bool m_loading = false;
    bool m_applying = false;
    QPointer<Profile::NumKeyboard> m_keypad;
    std::unique_ptr<Profile::NumProfile<double>> m_profile;
    std::unique_ptr<LimitTableNumProfileAdapter> m_adapter;
    double m_editedValue = 0.0;
    int m_swallowedButton = 0;
    bool m_swallowingTouch = false;
    QString m_dataFolder; // LimitTableData in the user's data folder unless set
};

#endif
