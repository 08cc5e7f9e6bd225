/*
 * Two process-wide objects ask for a path without blocking: show returns at once and the answer
 * arrives later through a callback. Each show stores its request, clears the previous result and
 * then takes one of two routes: a path queued by a script, delivered by a zero timer, or a real
 * QFileDialog whose signals deliver it. The result is stored before the accepted callback runs, so
 * the callback can read it. Open and save have separate script queues, each guarded by its own
 * mutex.
 */
#include "controls/filedialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutex>
#include <QTimer>

namespace Controls {

namespace {

struct PathScript
{
    QMutex mutex;
    QStringList paths;
    // Returns false only when the queue is empty. A queued empty string still counts as an answer
    // and returns true; both show methods treat it as a cancelled dialog.
    bool take(QString &path)
    {
        QMutexLocker locker(&mutex);
        if (paths.isEmpty())
            return false;
        path = paths.takeFirst();
        return true;
    }
};

PathScript &openScript()
{
    static PathScript s;
    return s;
}

PathScript &saveScript()
{
    static PathScript s;
    return s;
}

// "*.png", ".png" and "png" all give "PNG (*.png)"; a blank suffix gives the filter for all files.
QString filterFor(const QString &suffix)
{
    QString s = suffix.trimmed();
    if (s.isEmpty())
        return QObject::tr("All files (*)");
    if (s.startsWith(QLatin1String("*.")))
        s = s.mid(2);
    else if (s.startsWith(QLatin1Char('.')))
        s = s.mid(1);
    return QStringLiteral("%1 (*.%2)").arg(s.toUpper(), s);
}

// Strips every leading star and dot, so "*.png" becomes "png" and "*" becomes empty, which callers
// take as no suffix to append.
QString bareSuffix(const QString &suffix)
{
    QString s = suffix.trimmed();
    while (s.startsWith(QLatin1Char('*')) || s.startsWith(QLatin1Char('.')))
        s.remove(0, 1);
    return s;
}

} // namespace

OpenFileDlg *OpenFileDlg::instance()
{
    static OpenFileDlg *shared = new OpenFileDlg; // lives as long as the process
    return shared;
}

OpenFileDlg::OpenFileDlg() = default;
OpenFileDlg::~OpenFileDlg() = default;

void OpenFileDlg::show(int openType, const QString &folder, const QString &suffix,
                       std::function<void()> accepted, std::function<void()> rejected, bool modal)
{
    m_lastRequest = QStringList{QString::number(openType), folder, suffix};
    m_selected.clear();
    QString scripted;
    if (openScript().take(scripted)) {
        // The zero timer runs the callback from the event loop, after show has returned, so
        // callers meet the same order as with a real dialog.
        QTimer::singleShot(0, this, [this, scripted, accepted, rejected] {
            m_selected = scripted;
            if (!scripted.isEmpty()) {
                if (accepted)
                    accepted();
            } else if (rejected) {
                rejected();
            }
        });
        return;
    }
    // A dialog still open from an earlier request is destroyed first, so this object has one
    // dialog at a time.
    delete m_dialog.data();
    auto *dialog = new QFileDialog(nullptr, QString(), folder, filterFor(suffix));
    m_dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(openType == 1 ? QFileDialog::Directory : QFileDialog::ExistingFile);
    // show(), not open(): open() makes every dialog window modal, and with no parent that holds nothing.
    dialog->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this, accepted](const QString &path) {
        m_selected = path;
        if (accepted)
            accepted();
    });
    connect(dialog, &QFileDialog::rejected, this, [rejected] {
        if (rejected)
            rejected();
    });
    dialog->show();
}

bool OpenFileDlg::isOpen() const
{
    return m_dialog && m_dialog->isVisible();
}

void OpenFileDlg::setScriptedPaths(const QStringList &paths)
{
    QMutexLocker locker(&openScript().mutex);
    openScript().paths = paths;
}

int OpenFileDlg::scriptedPathsLeft()
{
    QMutexLocker locker(&openScript().mutex);
    return openScript().paths.size();
}

SaveFileDlg *SaveFileDlg::instance()
{
    static SaveFileDlg *shared = new SaveFileDlg;
    return shared;
}

SaveFileDlg::SaveFileDlg() = default;
SaveFileDlg::~SaveFileDlg() = default;

void SaveFileDlg::show(const QString &title, const QString &fileName, const QString &suffix,
                       const QString &folder, std::function<void()> accepted, bool modal)
{
    m_lastRequest = QStringList{title, fileName, suffix, folder};
    // Cancelling has no callback here; the path cleared at this point simply stays empty.
    m_path.clear();
    const QString ext = bareSuffix(suffix);
    // With ext "pdf", "report" becomes "report.pdf" while "report.txt" stays as it is. An empty
    // path stays empty, so that a cancel does not turn into ".pdf".
    auto withSuffix = [ext](const QString &path) {
        if (path.isEmpty() || ext.isEmpty() || !QFileInfo(path).suffix().isEmpty())
            return path;
        return path + QLatin1Char('.') + ext;
    };
    QString scripted;
    if (saveScript().take(scripted)) {
        QTimer::singleShot(0, this, [this, scripted, accepted, withSuffix] {
            m_path = withSuffix(scripted);
            if (!m_path.isEmpty() && accepted)
                accepted();
        });
        return;
    }
    delete m_dialog.data();
    // The proposed name gets the suffix too: folder "/tmp", name "plan" and suffix "*.csv" start
    // the dialog at "/tmp/plan.csv".
    QString start = QDir(folder).filePath(fileName);
    if (!ext.isEmpty() && QFileInfo(fileName).suffix().isEmpty())
        start += QLatin1Char('.') + ext;
    auto *dialog = new QFileDialog(nullptr, title, start, filterFor(suffix));
    m_dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(ext);
    // show(), not open(): open() makes every dialog window modal, and with no parent that holds nothing.
    dialog->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this, accepted, withSuffix](const QString &path) {
        m_path = withSuffix(path);
        if (accepted)
            accepted();
    });
    dialog->show();
}

bool SaveFileDlg::isOpen() const
{
    return m_dialog && m_dialog->isVisible();
}

// Replaces whatever was still queued rather than adding to it.
void SaveFileDlg::setScriptedPaths(const QStringList &paths)
{
    QMutexLocker locker(&saveScript().mutex);
    saveScript().paths = paths;
}

int SaveFileDlg::scriptedPathsLeft()
{
    QMutexLocker locker(&saveScript().mutex);
    return saveScript().paths.size();
}

} // namespace Controls
