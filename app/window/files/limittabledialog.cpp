/*
 * Edits the limit lines of one trace in a table and keeps the display's rows in step with it. Rows
 * arrive through appendRow, from the display or a CSV file, and go back through collectRows and
 * applyRowsToDisplay after a change. Numeric cells are edited with a shared keypad, which talks to
 * a profile holding value and bounds and to an adapter converting between value and text.
 * m_loading and m_applying stop the two directions from triggering each other. An application-wide
 * event filter closes the keypad or the dialog on outside presses, using a list of open dialogs to
 * find the topmost.
 */
#include "files/limittabledialog.h"

#include "display/rectangular/rectangulardisplay.h"
#include "files/limittablecsv.h"
#include "runtime/userfolders.h"
#include "traces/traceformatinfo.h"
#include "traces/tracemanager.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <controls/openfiledlg.h>
#include <controls/savefiledlg.h>
#include <limits>
#include <presentation/widgets/combobox.h>
#include <profile/numkeyboard.h>
#include <profilevalues/numprofile.h>
#include <utils/numberformat.h>

namespace {

// Open dialogs in the order they were shown, the latest last. The QPointer entries turn null when
// a dialog is destroyed, and isTopmost() trims such entries from the end.
QList<QPointer<LimitTableDialog>> &openDialogs()
{
    static QList<QPointer<LimitTableDialog>> dialogs;
    return dialogs;
}

// Shared by the dialogs of this class: set while one of them is being hidden by an outside press,
// and cleared on the next turn of the event loop.
bool &outsideHideFlag()
{
    static bool flag = false;
    return flag;
}

// The Type selector of one row.
class LimitTypeComboBox : public Controls::ComboBox
{
public:
    using Controls::ComboBox::ComboBox;

protected:
    // Frame and button from the style, the choice centred over the whole cell.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // The text is blanked in the option so that a style that draws it with the control cannot
        // put a second copy beside the centred one.
        option.currentText.clear();
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, currentText());
    }
};

// Gives the entries of the opened list a height of 35 px, the same as the default row height of
// the table.
class LimitTypeItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(35);
        return size;
    }
};

// Marks the cell under keypad edit.
class LimitTableItemDelegate : public QStyledItemDelegate
{
public:
    explicit LimitTableItemDelegate(QTableWidget *table) : QStyledItemDelegate(table), m_table(table) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        if (!m_table)
            return;
        // The active cell is kept in two dynamic properties of the table, with -1 for none. They
        // must be set before the first paint, because an absent property reads as 0 and would mark
        // the cell at row 0, column 0.
        if (index.row() == m_table->property("limitActiveRow").toInt() &&
            index.column() == m_table->property("limitActiveColumn").toInt()) {
            painter->save();
            // A thin white veil with alpha 45 of 255, about 18 percent, laid over the finished
            // cell so that its text stays readable.
            painter->fillRect(option.rect, QColor(255, 255, 255, 45));
            painter->restore();
        }
    }

private:
    QPointer<QTableWidget> m_table;
};

// Gives "Unknown" both for a format missing from the table and for one that has no file key.
QString limitFileFormatKey(int format)
{
    const TraceFormats::Info *row = TraceFormats::find(format);
    return row && row->limitFileKey ? QString::fromLatin1(row->limitFileKey) : QStringLiteral("Unknown");
}

// CW and TDR sweeps both run over time. An axis mode not listed here counts as frequency. The
// display must not be null.
int stimulusKindOf(const RectangularDisplay *display)
{
    switch (display->xAxisMode()) {
    case RectangularDisplay::Power:
        return LimitStimulusPower;
    case RectangularDisplay::Cw:
    case RectangularDisplay::Tdr:
        return LimitStimulusTime;
    default:
        return LimitStimulusFrequency;
    }
}

} // namespace

// ---- adapter

LimitTableNumProfileAdapter::LimitTableNumProfileAdapter(Profile::NumProfile<double> *profile,
                                                         bool isStimulus, int stimulusKind, int responseUnit)
    : m_profile(profile), m_isStimulus(isStimulus), m_stimulusKind(stimulusKind), m_responseUnit(responseUnit)
{
}

LimitTableNumProfileAdapter::~LimitTableNumProfileAdapter() = default;

// The typed text is passed on for stimulus values alone; response values are formatted from the
// number and the unit.
QString LimitTableNumProfileAdapter::format(double value, const QString &typed) const
{
    return m_isStimulus ? formatLimitStimulusValue(value, m_stimulusKind, typed)
                        : formatLimitResponseValue(value, m_responseUnit);
}

bool LimitTableNumProfileAdapter::parse(const QString &text, double *value) const
{
    return m_isStimulus ? parseLimitStimulusValue(text, m_stimulusKind, value)
                        : parseLimitResponseValue(text, value);
}

QString LimitTableNumProfileAdapter::currentText() const
{
    return m_profile ? format(m_profile->value(), QString()) : QString();
}

// Splits the text into number and unit for the keypad. "-12.5 dB" gives "-12.5" and "dB", ".5ms"
// gives ".5" and "ms", and "1e-6 s" keeps its exponent in the number. Text that does not begin
// with a number is returned whole as the number, with an empty unit.
void LimitTableNumProfileAdapter::valueTexts(QString &number, QString &unit) const
{
    static const QRegularExpression split(
        QStringLiteral("^\\s*([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?)\\s*(.*)$"));
    const QString text = currentText();
    const QRegularExpressionMatch match = split.match(text);
    if (match.hasMatch()) {
        number = match.captured(1);
        unit = match.captured(2);
    } else {
        number = text;
        unit.clear();
    }
}

// A response has one fixed unit or none, so its list has at most one entry. Stimulus units depend
// on the sweep kind and run from large to small.
QStringList LimitTableNumProfileAdapter::unitTexts() const
{
    if (!m_isStimulus) {
        const QString unit = limitResponseUnitText(m_responseUnit);
        return m_responseUnit == LimitUnitNone || unit.isEmpty() ? QStringList() : QStringList{unit};
    }
    if (m_stimulusKind == LimitStimulusPower)
        return {QStringLiteral("dBm")};
    // The prefix is U+03BC, the Greek letter mu, which is a different character from the micro
    // sign U+00B5. Code comparing unit texts has to use the same one.
    if (m_stimulusKind == LimitStimulusTime)
        return {QStringLiteral("s"), QStringLiteral("ms"), QString(QChar(0x03BC)) + QLatin1Char('s'),
                QStringLiteral("ns")};
    return {QStringLiteral("GHz"), QStringLiteral("MHz"), QStringLiteral("kHz"), QStringLiteral("Hz")};
}

// Turns typed text into the text that will be accepted. A readable value is clamped to the
// profile's bounds, so with bounds 0 and 100 an entry of 250 becomes 100 and -5 becomes 0.
// Unreadable text falls back to the present value. m_profile is used untested, so callers check it
// first.
QString LimitTableNumProfileAdapter::committedText(const QString &text) const
{
    double value = 0.0;
    if (parse(text, &value)) {
        value = qBound(m_profile->minimum, value, m_profile->maximum);
        return format(value, text);
    }
    return format(m_profile->value(), QString());
}

void LimitTableNumProfileAdapter::setValueFromText(const QString &text)
{
    if (!m_profile)
        return;
    // The committed text is parsed again, so the stored number is the one the text shows, with the
    // formatter's rounding included.
    const QString committed = committedText(text);
    double value = 0.0;
    if (parse(committed, &value)) {
        // The text must be stored before setValue, since the dialog's onValueSet reads it through
        // lastInputText() to format the cell.
        m_lastInputText = committed;
        m_profile->setValue(value);
    }
}

// Forgets the typed text first: the new value comes from the step policy, so the cell must not be
// formatted after an older entry.
void LimitTableNumProfileAdapter::stepUp()
{
    if (!m_profile || !m_profile->stepPolicy)
        return;
    m_lastInputText.clear();
    m_profile->setValue(m_profile->stepPolicy->nextValue());
}

void LimitTableNumProfileAdapter::stepDown()
{
    if (!m_profile || !m_profile->stepPolicy)
        return;
    m_lastInputText.clear();
    m_profile->setValue(m_profile->stepPolicy->previousValue());
}

// Shows the keypad what setValueFromText would accept, without changing the profile.
void LimitTableNumProfileAdapter::fixupText(QString &text) const
{
    text = m_profile ? committedText(text) : QString();
}

// ---- dialog

LimitTableDialog::LimitTableDialog(QWidget *owner, RectangularDisplay *display, QWidget *parent)
    : Controls::DraggableFramelessDialog(parent), m_owner(owner), m_display(display)
{
    setObjectName(QStringLiteral("limitTableDialog"));
    m_dataFolder = UserFolders::folder(UserFolders::Kind::Data) + QStringLiteral("/LimitTableData/");
    setWindowTitle(tr("Limit Table"));
    setHeaderButton(Controls::DraggableDialogTitleBar::Close);
    setModal(false);
    setMinimumWidth(1050);
    // The fixed height leaves 323 - 35 - 60 = 228 px for the table. Its 52 px header takes that
    // down to 176 px, enough for five rows of 35 px before any frame; further rows scroll.
    setFixedHeight(323);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 35, 0, 0);
    layout->setSpacing(0);
    m_table = new QTableWidget(0, 6, this);
    m_table->setObjectName(QStringLiteral("limitTable"));
    m_table->setProperty("limitActiveRow", -1);
    m_table->setProperty("limitActiveColumn", -1);
    m_table->setItemDelegate(new LimitTableItemDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(false);
    m_table->setShowGrid(false);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(35);
    m_table->horizontalHeader()->setFixedHeight(52);
    // The first two columns take 56 + 120 = 176 px and the other four share the rest. At the
    // minimum width of 1050 px that is about 218 px for each, before the frame and scroll bar.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_table->setColumnWidth(0, 56);
    m_table->setColumnWidth(1, 120);
    for (int c = 2; c < 6; ++c)
        m_table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    layout->addWidget(m_table, 1);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("limitTableActionBar"));
    bar->setFixedHeight(60);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 5, 8, 5);
    barLayout->setSpacing(8);
    auto button = [bar](const QString &text, const char *name) {
        auto *b = new QPushButton(text, bar);
        b->setObjectName(QLatin1String(name));
        b->setProperty("limitTableAction", true);
        // Without a focus policy, a click on a button leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        // 100 px wide unless the caption needs more: "Load Limit Table" must not be cut.
        b->setFixedHeight(50);
        b->setMinimumWidth(100);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        return b;
    };
    m_save = button(tr("Save"), "limitSave");
    m_load = button(tr("LimitTableLoad"), "limitLoad");
    m_add = button(tr("Add"), "limitAdd");
    m_delete = button(tr("Delete"), "limitDelete");
    m_close = button(tr("Close"), "limitClose");
    barLayout->addWidget(m_save);
    barLayout->addWidget(m_load);
    barLayout->addWidget(m_add);
    barLayout->addWidget(m_delete);
    barLayout->addStretch();
    barLayout->addWidget(m_close);
    layout->addWidget(bar);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_add, &QPushButton::clicked, this, &LimitTableDialog::addRow);
    connect(m_delete, &QPushButton::clicked, this, &LimitTableDialog::deleteRow);
    connect(m_save, &QPushButton::clicked, this, &LimitTableDialog::onSave);
    connect(m_load, &QPushButton::clicked, this, &LimitTableDialog::onLoad);

    // The headers come first because refreshHeaders also sets the stimulus kind and response unit
    // with which appendRow formats its cells.
    refreshHeaders();
    appendRow(LimitTableRow());
    selectTableRow(0);

    // A click on columns 2 to 5 opens the keypad, elsewhere it selects the row. While a keypad is
    // up the click is ignored, so a running edit keeps its cell.
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (m_keypad && m_keypad->isVisible())
            return;
        if (column >= 2 && column <= 5)
            beginCellEdit(row, column);
        else
            selectTableRow(row);
    });
    // Reloads when someone else changes the rows of this trace. Changes sent by this dialog arrive
    // with m_applying set and are skipped; reloading on them would rebuild the table in the middle
    // of an edit. The keypad is closed first because the reload deletes the item it writes to.
    if (display)
        connect(display, &RectangularDisplay::limitTableRowsChanged, this, [this](int traceId) {
            if (traceId != m_traceId || m_applying)
                return;
            closeKeypadEdit();
            reloadFromDisplay();
        });
    // Installed on the application, since the presses to be noticed land on other windows, and the
    // owner's hiding is an event of the owner.
    qApp->installEventFilter(this);
}

// The keypad holds raw pointers to the profile and adapter, so it has to be cancelled before these
// members are destroyed.
LimitTableDialog::~LimitTableDialog()
{
    closeKeypadEdit();
}

// An open edit belongs to the previous trace and is cancelled before the id changes. The headers
// are refreshed here as well as in the reload, because reloadFromDisplay returns early without a
// display or with an id below 1; the rows already in the table then stay.
void LimitTableDialog::setTraceContext(int traceId, const QString &traceName)
{
    closeKeypadEdit();
    m_traceId = traceId;
    m_traceName = traceName;
    setWindowTitle(traceName.isEmpty() ? tr("Limit Table") : tr("Limit Table - %1").arg(traceName));
    refreshHeaders();
    reloadFromDisplay();
}

void LimitTableDialog::showAndRaise()
{
    show();
    raise();
}

// Reads the axis kind and trace format from the display and rebuilds the captions. Without a
// display or a valid trace the last known unit is kept. Rows are not reformatted, so callers whose
// units may have changed must reload them.
void LimitTableDialog::refreshHeaders()
{
    if (m_display) {
        m_stimulusKind = stimulusKindOf(m_display);
        if (m_display->traceManager() && m_traceId >= 1) {
            m_displayFormat = int(m_display->traceManager()->traceFormat(m_traceId));
            m_responseUnit = limitResponseSpecForFormat(m_displayFormat).unit;
        }
    }
    const QString stimulusUnit = limitStimulusBaseUnit(m_stimulusKind);
    const QString responseUnit = limitResponseUnitText(m_responseUnit);
    const QStringList names{tr("No."),          tr("Type"),           tr("Begin Stimulus"),
                            tr("End Stimulus"), tr("Begin Response"), tr("End Response")};
    QStringList headers = names;
    headers[2] = QStringLiteral("%1 (%2)").arg(names[2], stimulusUnit);
    headers[3] = QStringLiteral("%1 (%2)").arg(names[3], stimulusUnit);
    for (int c : {4, 5})
        headers[c] =
            responseUnit.isEmpty() ? names[c] : QStringLiteral("%1 (%2)").arg(names[c], responseUnit);
    m_table->setHorizontalHeaderLabels(headers);
}

// Adds one row from the five cells type, begin and end stimulus, begin and end response. Cell
// index c sits in table column c + 1, because column 0 shows the row number. An empty list gives
// an OFF row with four zeros. At maxRows nothing is added and Add is disabled. The display is not
// told; callers do that when their change is complete.
void LimitTableDialog::appendRow(const LimitTableRow &cells)
{
    if (m_table->rowCount() >= maxRows) {
        m_add->setEnabled(false);
        return;
    }
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto *number = new QTableWidgetItem(QString::number(row + 1));
    number->setTextAlignment(Qt::AlignCenter);
    m_table->setItem(row, 0, number);
    auto *typeItem = new QTableWidgetItem();
    typeItem->setTextAlignment(Qt::AlignCenter);
    m_table->setItem(row, 1, typeItem);
    auto *combo = new LimitTypeComboBox(m_table);
    combo->setObjectName(QStringLiteral("limitTypeCombo"));
    combo->installEventFilter(this);
    combo->setItemDelegate(new LimitTypeItemDelegate(combo));
    combo->addItem(tr("MIN"), QStringLiteral("MIN"));
    combo->addItem(tr("MAX"), QStringLiteral("MAX"));
    combo->addItem(tr("OFF"), QStringLiteral("OFF"));
    for (int i = 0; i < 3; ++i)
        combo->setItemData(i, Qt::AlignCenter, Qt::TextAlignmentRole);
    // Case and surrounding spaces do not matter: " min " selects MIN. An unknown or missing type
    // becomes OFF.
    const QString type = cells.isEmpty() ? QString() : cells.first().trimmed().toUpper();
    combo->setCurrentIndex(type == QLatin1String("MIN") ? 0 : type == QLatin1String("MAX") ? 1 : 2);
    m_table->setCellWidget(row, 1, combo);
    // activated fires for a choice by the user, not for the setCurrentIndex call above, so filling
    // the table sends nothing to the display. The row is looked up from the combo's position,
    // because an index captured here would be wrong after an earlier row is deleted.
    connect(combo, QOverload<int>::of(&QComboBox::activated), this, [this, combo](int) {
        const QModelIndex index = m_table->indexAt(combo->geometry().center());
        if (index.isValid())
            selectTableRow(index.row());
        applyRowsToDisplay();
    });
    for (int column = 2; column <= 5; ++column) {
        const int c = column - 1;
        auto *item = new QTableWidgetItem();
        item->setTextAlignment(Qt::AlignCenter);
        double value = 0.0;
        bool valid = cells.isEmpty();
        const QString text = cells.size() > c ? cells.at(c).trimmed() : QString();
        if (!cells.isEmpty())
            valid = !text.isEmpty() && parseLimitCell(c, text, &value, m_stimulusKind);
        // Qt::UserRole holds the number and is set for readable cells alone. Text that cannot be
        // parsed is shown as it came and has no number behind it; beginCellEdit and onValueSet
        // test for that.
        if (valid) {
            item->setText(c <= 2 ? formatLimitStimulusValue(value, m_stimulusKind, text)
                                 : formatLimitResponseValue(value, m_responseUnit));
            item->setData(Qt::UserRole, value);
        } else {
            item->setText(text);
        }
        m_table->setItem(row, column, item);
    }
    m_add->setEnabled(m_table->rowCount() < maxRows);
}

// Reads the table back into rows of five cells. The type comes from the combo's item data, not its
// caption, so a translated caption does not reach the display or the file. A table without rows
// yields the default rows.
QList<LimitTableRow> LimitTableDialog::collectRows() const
{
    QList<LimitTableRow> rows;
    for (int r = 0; r < m_table->rowCount(); ++r) {
        LimitTableRow row;
        auto *combo = qobject_cast<QComboBox *>(m_table->cellWidget(r, 1));
        row.append(combo ? combo->currentData().toString() : QStringLiteral("OFF"));
        for (int column = 2; column <= 5; ++column) {
            const QTableWidgetItem *item = m_table->item(r, column);
            row.append(item ? item->text().trimmed() : QString());
        }
        rows.append(row);
    }
    if (rows.isEmpty())
        return defaultLimitTableRows(m_responseUnit, m_stimulusKind);
    return rows;
}

// Does nothing during a load, when a half-filled table would replace the display's rows. The
// previous value of m_applying is put back rather than false, so a nested call does not lift the
// guard of the outer one.
void LimitTableDialog::applyRowsToDisplay()
{
    if (!m_display || m_traceId < 1 || m_loading)
        return;
    const bool previous = m_applying;
    m_applying = true;
    m_display->setLimitRows(m_traceId, collectRows());
    m_applying = previous;
}

void LimitTableDialog::clearActiveCell()
{
    m_table->setProperty("limitActiveRow", -1);
    m_table->setProperty("limitActiveColumn", -1);
    m_table->viewport()->update();
}

// Clears the active cell too, so beginCellEdit must call this before it marks its own cell.
void LimitTableDialog::selectTableRow(int row)
{
    clearActiveCell();
    m_table->selectRow(row);
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (QWidget *combo = m_table->cellWidget(r, 1)) {
            combo->setProperty("limitRowSelected", r == row);
            // Style sheet rules that depend on a dynamic property are not evaluated again when it
            // changes; removing and reapplying the style makes the new value show.
            combo->style()->unpolish(combo);
            combo->style()->polish(combo);
            combo->update();
        }
}

void LimitTableDialog::renumber()
{
    for (int r = 0; r < m_table->rowCount(); ++r)
        if (QTableWidgetItem *item = m_table->item(r, 0))
            item->setText(QString::number(r + 1));
}

// Replaces the table's rows with those of the display. m_loading is held throughout, so the
// intermediate states are not sent back. If the display has no rows, one zero row is shown to give
// the user something to edit.
void LimitTableDialog::reloadFromDisplay()
{
    if (!m_display || m_traceId < 1)
        return;
    refreshHeaders();
    const bool previous = m_loading;
    m_loading = true;
    m_table->setRowCount(0);
    const QList<LimitTableRow> rows = m_display->limitRows(m_traceId);
    for (const LimitTableRow &row : rows)
        appendRow(row);
    if (m_table->rowCount() == 0)
        appendRow(LimitTableRow());
    m_table->setCurrentCell(0, 0);
    selectTableRow(0);
    m_table->scrollToTop();
    m_loading = previous;
}

// The new row is the first of the defaults, taken from the display if a trace is set and otherwise
// from the unit and stimulus kind.
void LimitTableDialog::addRow()
{
    QList<LimitTableRow> source;
    if (m_display && m_traceId >= 1)
        source = m_display->defaultLimitRows(m_traceId);
    else
        source = defaultLimitTableRows(m_responseUnit, m_stimulusKind);
    appendRow(source.isEmpty() ? LimitTableRow() : source.first());
    if (m_table->rowCount() > 0)
        m_table->scrollToItem(m_table->item(m_table->rowCount() - 1, 2));
    applyRowsToDisplay();
}

// Deleting the last remaining row puts a zero row in its place, so the table stays editable. The
// selection stays at the same index, now the row that moved up: deleting index 1 of 5 selects 1,
// while deleting index 4 leaves four rows and selects 3.
void LimitTableDialog::deleteRow()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    m_table->removeRow(row);
    if (m_table->rowCount() == 0)
        appendRow(LimitTableRow());
    renumber();
    const int next = qMin(row, m_table->rowCount() - 1);
    m_table->setCurrentCell(next, 0);
    selectTableRow(next);
    m_add->setEnabled(m_table->rowCount() < maxRows);
    applyRowsToDisplay();
}

// Ends an edit without taking over the entry. m_keypad is cleared before cancel(), so the result
// callback finds no match and leaves the cleanup to this function. The keypad is cancelled before
// the adapter and profile are freed, as it works through both. Calling it with no edit open is
// harmless.
void LimitTableDialog::closeKeypadEdit()
{
    QPointer<Profile::NumKeyboard> keypad = m_keypad;
    m_keypad.clear();
    if (keypad && keypad->isVisible())
        keypad->cancel();
    m_adapter.reset();
    m_profile.reset();
    if (m_table)
        clearActiveCell();
}

// Opens the keypad on one numeric cell. The profile supplies the start value, bounds and step, the
// adapter the text form, and accepted values come back through onValueSet. Both objects must live
// as long as the keypad uses them, which is why the dialog owns them.
void LimitTableDialog::beginCellEdit(int row, int column)
{
    if (column < 2 || column > 5 || (m_keypad && m_keypad->isVisible()))
        return;
    QTableWidgetItem *item = m_table->item(row, column);
    if (!item)
        return;
    selectTableRow(row);
    m_table->setCurrentCell(row, column);
    m_table->setProperty("limitActiveRow", row);
    m_table->setProperty("limitActiveColumn", column);
    m_table->viewport()->update();
    applyRowsToDisplay();

    const QString title =
        m_table->horizontalHeaderItem(column) ? m_table->horizontalHeaderItem(column)->text() : QString();
    // A cell whose text could not be parsed has no number, so the keypad starts from 0.
    m_editedValue = item->data(Qt::UserRole).isValid() ? item->data(Qt::UserRole).toDouble() : 0.0;
    const int c = column - 1;
    double minimum = 0.0;
    double maximum = std::numeric_limits<double>::max();
    int decimals = 6;
    double step = 1.0;
    // Cells 1 and 2 are stimulus values, bounded by the display's stimulus range, or by zero and
    // the largest double without a display. The step is 1 for frequency, 0.1 for power and 1e-6
    // for time, which also gets nine decimals to show steps that small. Cells 3 and 4 take bounds,
    // decimals and step from the trace format.
    if (c <= 2) {
        if (m_stimulusKind == LimitStimulusPower)
            step = 0.1;
        else if (m_stimulusKind == LimitStimulusTime) {
            decimals = 9;
            step = 1e-6;
        }
        if (m_display) {
            const QCPRange range = m_display->stimulusRange();
            minimum = qMin(range.lower, range.upper);
            maximum = qMax(range.lower, range.upper);
        }
    } else {
        const LimitResponseSpec entrySpec = limitResponseSpecForFormat(m_displayFormat);
        minimum = entrySpec.minimum;
        maximum = entrySpec.maximum;
        decimals = entrySpec.decimals;
        step = entrySpec.step;
    }
    QPointer<QTableWidget> table(m_table);
    auto profile = std::make_unique<Profile::NumProfile<double>>(
        [this, item, c, table](const double &v) {
            if (table)
                onValueSet(item, c, v);
        },
        [this] { return m_editedValue; });
    profile->setName(title);
    profile->setObjectName(title);
    profile->setDecimals(decimals);
    profile->setMinimum(minimum);
    profile->setMaximum(maximum);
    profile->setStepPolicy(Profile::NumProfile<double>::StepFixed, step);
    // The profile moves into its member first, because the adapter is built on the pointer held
    // there.
    m_profile = std::move(profile);
    m_adapter =
        std::make_unique<LimitTableNumProfileAdapter>(m_profile.get(), c < 3, m_stimulusKind, m_responseUnit);
    Profile::NumKeyboard *keypad = Profile::NumKeyboard::instance();
    m_keypad = keypad;
    QPointer<LimitTableDialog> self(this);
    keypad->showPopupWithResult(m_profile.get(), m_adapter.get(), m_table, 1, [self, keypad](bool) {
        if (!self)
            return;
        // This holds when the keypad ended by itself. After closeKeypadEdit m_keypad is already
        // null and the marker cleared.
        if (self->m_keypad == keypad) {
            self->m_keypad.clear();
            self->clearActiveCell();
        }
        // The keypad may still hold the pointers while it finishes; free them afterwards.
        QTimer::singleShot(0, self, [self] {
            // If another edit has begun before this timer fires, m_keypad is set again and the two
            // objects belong to that edit, so they are left alone.
            if (self && !self->m_keypad) {
                self->m_adapter.reset();
                self->m_profile.reset();
            }
        });
    });
}

// Stores a value accepted by the keypad as number and as text, then sends the rows to the display.
// The text matters as much as the number, because collectRows reads the text.
void LimitTableDialog::onValueSet(QTableWidgetItem *item, int cell, double value)
{
    m_editedValue = value;
    item->setData(Qt::UserRole, value);
    const QString text = cell >= 3
                             ? formatLimitResponseValue(value, m_responseUnit)
                             : formatLimitStimulusValue(value, m_stimulusKind,
                                                        m_adapter ? m_adapter->lastInputText() : QString());
    item->setText(text);
    const int row = item->row();
    // Keeps begin at or below end by moving the other cell along. With begin 2 and end 5, setting
    // begin to 7 makes end 7, and setting end to 1 makes begin 1. A partner without a number is
    // left as it is.
    if (cell == 1 || cell == 2) {
        QTableWidgetItem *other = m_table->item(row, cell == 1 ? 3 : 2);
        if (other && other->data(Qt::UserRole).isValid()) {
            const double v = other->data(Qt::UserRole).toDouble();
            if ((cell == 1 && v < value) || (cell == 2 && v > value)) {
                other->setData(Qt::UserRole, value);
                other->setText(text);
            }
        }
    }
    applyRowsToDisplay();
}

bool LimitTableDialog::buildCsv(QByteArray *bytes, QString *error) const
{
    return writeLimitTableCsv(collectRows(), bytes, error, maxRows, m_stimulusKind);
}

// Joins stimulus kind, trace name if there is one, format key and time stamp. The parts go in
// through one arg() call, so a percent sign in the trace name is not taken for a placeholder.
// Characters that Windows forbids in file names become underscores: "a/b" turns into "a_b".
QString LimitTableDialog::suggestedFileName(const QDateTime &time) const
{
    const QString stamp = time.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString key = m_display && m_display->traceManager() && m_traceId >= 1
                            ? limitFileFormatKey(int(m_display->traceManager()->traceFormat(m_traceId)))
                            : QStringLiteral("Unknown");
    QString name = m_traceName.isEmpty()
                       ? QStringLiteral("LimitTable_%1_%2.csv").arg(key, stamp)
                       : QStringLiteral("LimitTable_%1_%2_%3.csv").arg(m_traceName, key, stamp);
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|]"));
    name.replace(unsafe, QStringLiteral("_"));
    return limitStimulusKindName(m_stimulusKind) + QLatin1Char('_') + name;
}

void LimitTableDialog::warn(const QString &text)
{
    QMessageBox::warning(this, tr("Limit Table"), text, QMessageBox::Ok);
}

void LimitTableDialog::onSave()
{
    const bool previous = m_busy;
    // Warnings raised below run their own event loop while the application filter is still active.
    // m_busy keeps a press in them from counting as an outside press that hides this dialog.
    m_busy = true;
    QByteArray bytes;
    QString error;
    // The bytes are produced before a file name is asked for. Rows that cannot be written are
    // reported at once, and edits made after this point are not in the file.
    if (!buildCsv(&bytes, &error)) {
        warn(error);
        m_busy = previous;
        return;
    }
    const QString folder = Utils::mkdirs(m_dataFolder);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        warn(tr("Unable to create the LimitTableData folder."));
        m_busy = previous;
        return;
    }
    QPointer<LimitTableDialog> self(this);
    Controls::SaveFileDlg::instance()->show(
        tr("Save Limit Table"), suggestedFileName(QDateTime::currentDateTime()), QStringLiteral("csv"),
        folder,
        [self, bytes] {
            if (!self)
                return;
            QString path = Controls::SaveFileDlg::instance()->getFilePath();
            if (path.isEmpty())
                return;
            // The suffix test ignores case: "A.CSV" stays as it is, "limits" becomes "limits.csv".
            if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
                path += QStringLiteral(".csv");
            // QSaveFile writes to a temporary file and replaces the target on commit, so a failed
            // or short write leaves an existing file untouched.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                self->warn(tr("Unable to open the CSV file for writing."));
                return;
            }
            if (file.write(bytes) != bytes.size() || !file.commit())
                self->warn(tr("Unable to finish writing the CSV file."));
        },
        true);
    m_busy = previous;
}

// Tells whether a loaded row may be used and fills the error text if not. Incomplete rows pass,
// and without a display there is no range to test. The limits belong to the range: with an axis
// from 10 to 20, a stimulus of 20 passes and 20.5 is refused.
bool LimitTableDialog::checkRowInXRange(const LimitTableRow &row, QString *error) const
{
    const LimitRowCheck check =
        validateLimitRow(row, limitResponseSpecForFormat(m_displayFormat), m_stimulusKind);
    if (check.status == LimitRowInvalid) {
        *error = check.message;
        return false;
    }
    if (check.status == LimitRowIncomplete || !m_display)
        return true;
    const QCPRange range = m_display->xAxis->range();
    const double low = qMin(range.lower, range.upper);
    const double high = qMax(range.lower, range.upper);
    for (int c : {1, 2}) {
        double v = 0.0;
        if (parseLimitStimulusValue(row.value(c), m_stimulusKind, &v) && (v < low || v > high)) {
            *error = tr("Stimulus value is outside the X-axis range.");
            return false;
        }
    }
    return true;
}

// Opens the file dialog and does the work in its callback. Parsing, the unit question and the row
// checks come before the table is touched, so a refused file leaves the present rows in place.
void LimitTableDialog::onLoad()
{
    const bool previous = m_busy;
    m_busy = true;
    const QString folder = Utils::mkdirs(m_dataFolder);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        warn(tr("Unable to create the LimitTableData folder."));
        m_busy = previous;
        return;
    }
    QPointer<LimitTableDialog> self(this);
    Controls::OpenFileDlg::instance()->show(
        0, folder, QStringLiteral("csv"),
        [self] {
            if (!self)
                return;
            const QString path = Controls::OpenFileDlg::instance()->selectedPath();
            if (path.isEmpty())
                return;
            QFile file(path);
            // The size is tested before the file is read. The read below is capped too, at one
            // byte above the limit, so a file that grows in between cannot fill memory.
            if (file.size() > kLimitTableMaxBytes || !file.open(QIODevice::ReadOnly)) {
                self->warn(tr("Unable to open the CSV file."));
                return;
            }
            LimitTableCsvOptions options;
            options.stimulusKind = self->m_stimulusKind;
            options.checkResponseUnits = true;
            // Differing units are collected as conflicts instead of failing the parse, so the user
            // can decide about them.
            options.unitMismatchIsError = false;
            options.responseUnit = self->m_responseUnit;
            QList<LimitTableRow> rows;
            QList<LimitUnitConflict> conflicts;
            QString error;
            if (!parseLimitTableCsv(file.read(kLimitTableMaxBytes + 1), &rows, &error, options, &conflicts)) {
                self->warn(error);
                return;
            }
            if (!conflicts.isEmpty()) {
                const LimitUnitConflict &first = conflicts.first();
                // Chained arg() calls fill the lowest-numbered placeholder still open, so their
                // order must follow the text: the row and then both units, or the count, the row
                // and then both units.
                QString text = conflicts.size() == 1
                                   ? tr("CSV row %1 contains unit %2, but the current Trace uses %3.")
                                         .arg(first.row)
                                         .arg(limitResponseUnitLabel(first.foundUnit),
                                              limitResponseUnitLabel(first.expectedUnit))
                                   : tr("The CSV contains %1 Response unit conflicts. The first is on row "
                                        "%2: %3 does not match %4.")
                                         .arg(conflicts.size())
                                         .arg(first.row)
                                         .arg(limitResponseUnitLabel(first.foundUnit),
                                              limitResponseUnitLabel(first.expectedUnit));
                text += QStringLiteral("\n\n") + tr("Reuse only the numeric values without unit conversion?");
                // No is the default button, so numbers in a foreign unit are taken over only on a
                // deliberate Yes. They are not converted: a 3 stays a 3 in the trace's own unit.
                if (QMessageBox::question(self, tr("Limit Table"), text, QMessageBox::Yes | QMessageBox::No,
                                          QMessageBox::No) != QMessageBox::Yes)
                    return;
            }
            // Goes through the complete list before the first row is replaced, so one bad row
            // rejects the file as a whole.
            for (const LimitTableRow &row : rows) {
                QString why;
                if (!self->checkRowInXRange(row, &why)) {
                    self->warn(why);
                    return;
                }
            }
            const bool loading = self->m_loading;
            // Held while the table is rebuilt and put back before applyRowsToDisplay, which would
            // otherwise return at once. The display thus gets the loaded rows in one step.
            self->m_loading = true;
            self->m_table->setRowCount(0);
            for (const LimitTableRow &row : rows)
                self->appendRow(row);
            if (self->m_table->rowCount() == 0)
                self->appendRow(LimitTableRow());
            self->m_table->setCurrentCell(0, 0);
            self->selectTableRow(0);
            self->m_table->scrollToTop();
            self->m_loading = loading;
            self->applyRowsToDisplay();
        },
        std::function<void()>(), true);
    m_busy = previous;
}

// Removing the dialog before appending it moves it to the end of the list without a duplicate,
// which makes it the topmost.
void LimitTableDialog::showEvent(QShowEvent *event)
{
    QList<QPointer<LimitTableDialog>> &dialogs = openDialogs();
    dialogs.removeAll(QPointer<LimitTableDialog>(this));
    dialogs.append(this);
    Controls::DraggableFramelessDialog::showEvent(event);
    emit visibilityChanged(true);
}

// The keypad is cancelled first, so it does not stay up for a hidden dialog. Leaving the list lets
// the dialog shown before it become the topmost.
void LimitTableDialog::hideEvent(QHideEvent *event)
{
    closeKeypadEdit();
    openDialogs().removeAll(QPointer<LimitTableDialog>(this));
    Controls::DraggableFramelessDialog::hideEvent(event);
    emit visibilityChanged(false);
}

// Destroyed dialogs at the end of the list are dropped first, or a null entry there would hide the
// real topmost one.
bool LimitTableDialog::isTopmost() const
{
    QList<QPointer<LimitTableDialog>> &dialogs = openDialogs();
    while (!dialogs.isEmpty() && !dialogs.last())
        dialogs.removeLast();
    return !dialogs.isEmpty() && dialogs.last() == this;
}

// Sees the events of the whole application, and the order of its tests matters. It follows the
// owner's hiding, finishes presses already swallowed, closes the keypad on a press outside it,
// lets an open type list work, handles the type cells, and last hides the dialog on an outside
// press. Returning true keeps the event from its receiver.
bool LimitTableDialog::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_owner && type == QEvent::Hide) {
        closeKeypadEdit();
        if (isVisible())
            hide();
        return false;
    }
    // A new press forgets the old swallowed button. Otherwise a release that went missing would
    // make a later, unrelated release disappear.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        m_swallowedButton = 0;
    } else if (type == QEvent::MouseButtonRelease && m_swallowedButton != 0 &&
               static_cast<QMouseEvent *>(event)->button() == Qt::MouseButton(m_swallowedButton)) {
        m_swallowedButton = 0;
        event->accept();
        return true;
    } else if (type == QEvent::TouchBegin) {
        m_swallowingTouch = false;
    } else if (m_swallowingTouch &&
               (type == QEvent::TouchUpdate || type == QEvent::TouchEnd || type == QEvent::TouchCancel)) {
        // A touch sequence is swallowed up to its end or cancel; updates keep the flag set.
        if (type != QEvent::TouchUpdate)
            m_swallowingTouch = false;
        event->accept();
        return true;
    }

    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    // Accepts mouse events and TouchBegin alone, because other types would be cast to the wrong
    // class. It returns false for a touch without points.
    auto globalPosition = [event, type](QPoint *out) {
        if (type == QEvent::TouchBegin) {
            const auto *touch = static_cast<QTouchEvent *>(event);
            if (touch->touchPoints().isEmpty())
                return false;
            *out = touch->touchPoints().first().screenPos().toPoint();
            return true;
        }
        *out = static_cast<QMouseEvent *>(event)->globalPos();
        return true;
    };
    if (m_keypad && m_keypad->isVisible() && (press || type == QEvent::TouchBegin)) {
        QPoint global;
        // A press beside the keypad just cancels the edit. It is swallowed together with its
        // release or the rest of the touch, so it does not also trigger what lies beneath, such as
        // the Delete button.
        if (globalPosition(&global) && !m_keypad->frameGeometry().contains(global)) {
            closeKeypadEdit();
            if (press)
                m_swallowedButton = int(static_cast<QMouseEvent *>(event)->button());
            else
                m_swallowingTouch = true;
            event->accept();
            return true;
        }
    }
    // While a type list opened from the table is showing, events pass on so that the list can take
    // the choice or close itself.
    if (QWidget *popup = QApplication::activePopupWidget())
        if (popup == m_table || m_table->isAncestorOf(popup))
            return Controls::DraggableFramelessDialog::eventFilter(watched, event);
    if ((press || type == QEvent::MouseButtonRelease) && isVisible() && isTopmost() &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        const QPoint local =
            m_table->viewport()->mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPos());
        const QModelIndex index = m_table->indexAt(local);
        if (index.isValid() && index.column() == 1) {
            auto *combo = qobject_cast<QComboBox *>(m_table->cellWidget(index.row(), 1));
            // A left press on a type cell is swallowed, and its release selects the row and opens
            // the list. Without this the combo would open on the press and leave the row
            // unselected.
            if (combo && (watched == m_table->viewport() || watched == combo)) {
                if (press)
                    return true;
                m_table->setCurrentCell(index.row(), 1);
                selectTableRow(index.row());
                QPointer<QComboBox> guard(combo);
                // Opening is put off until the release has been dealt with, so that event cannot
                // reach the new list. With the combo as context, the timer is dropped if the row
                // is deleted first.
                QTimer::singleShot(0, combo, [guard] {
                    if (guard)
                        guard->showPopup();
                });
                return true;
            }
        }
    }
    // show() of the shared file dialogs returns at once, so the Save and Load handlers are done
    // while their dialog is still up: a press in it, or in a message box, belongs to that window.
    const QWidget *modal = QApplication::activeModalWidget();
    if (m_busy || (m_keypad && m_keypad->isVisible()) || Controls::SaveFileDlg::instance()->isOpen() ||
        Controls::OpenFileDlg::instance()->isOpen() || (modal && modal != this))
        return Controls::DraggableFramelessDialog::eventFilter(watched, event);
    if ((type == QEvent::MouseButtonPress || type == QEvent::TouchBegin) && isVisible() &&
        !outsideHideFlag() && isTopmost()) {
        QPoint global;
        if (globalPosition(&global) && !frameGeometry().contains(global)) {
            // One press can pass this filter several times, for several receivers and for the
            // filter of another open dialog. Hiding makes the next dialog the topmost, and without
            // the flag the same press would close that one as well.
            outsideHideFlag() = true;
            hide();
            QTimer::singleShot(0, [] { outsideHideFlag() = false; });
            // A press on the visible owner goes through, so it hides the dialog and still works
            // there. Elsewhere it is used up by the hiding.
            const bool onOwner =
                m_owner && m_owner->isVisible() && m_owner->rect().contains(m_owner->mapFromGlobal(global));
            if (!onOwner) {
                event->accept();
                return true;
            }
            return false;
        }
    }
    return Controls::DraggableFramelessDialog::eventFilter(watched, event);
}
