#ifndef LUMETRA_CONTROLS_FILEDIALOGS_H
#define LUMETRA_CONTROLS_FILEDIALOGS_H

#include "controls/controls_export.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class QFileDialog;

namespace Controls {

// The shared open dialog. show() returns at once; the accept callback runs after the user
// chose a file, and selectedPath() tells which. Cancelling calls nothing.
class CONTROLS_EXPORT OpenFileDlg : public QObject
{
    Q_OBJECT
public:
    static OpenFileDlg *instance();

    // openType 0 picks one file with the suffix ("vnaz", "*.csv" ...) in the folder; 1 a folder.
    // The second callback runs after a cancel. modal blocks the other windows meanwhile.
    void show(int openType, const QString &folder, const QString &suffix, std::function<void()> accepted,
              std::function<void()> rejected, bool modal);
    QString selectedPath() const { return m_selected; }
    // The dialog is up and waiting for the user.
    bool isOpen() const;

    // With scripted paths queued, show() takes the next one instead of asking a person ("" is a
    // cancel); the callback runs from the event loop as it would after a real choice. Tests only.
    static void setScriptedPaths(const QStringList &paths);
    static int scriptedPathsLeft();
    // Arguments of the last show(): open type, folder, suffix.
    QStringList lastRequest() const { return m_lastRequest; }

private:
    OpenFileDlg();
    ~OpenFileDlg() override;

    QString m_selected;
    QStringList m_lastRequest;
    QPointer<QFileDialog> m_dialog;
};

// The shared save dialog; the same pattern as OpenFileDlg.
class CONTROLS_EXPORT SaveFileDlg : public QObject
{
    Q_OBJECT
public:
    static SaveFileDlg *instance();

    // The chosen path gets the suffix when it has none.
    void show(const QString &title, const QString &fileName, const QString &suffix, const QString &folder,
              std::function<void()> accepted, bool modal);
    QString getFilePath() const { return m_path; }
    bool isOpen() const;

    static void setScriptedPaths(const QStringList &paths);
    static int scriptedPathsLeft();
    // Arguments of the last show(): title, file name, suffix, folder.
    QStringList lastRequest() const { return m_lastRequest; }

private:
    SaveFileDlg();
    ~SaveFileDlg() override;

    QString m_path;
    QStringList m_lastRequest;
    QPointer<QFileDialog> m_dialog;
};

} // namespace Controls

#endif
