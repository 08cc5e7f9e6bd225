#ifndef LUMETRA_FILES_ATOMICFILE_H
#define LUMETRA_FILES_ATOMICFILE_H

#include <QByteArray>
#include <QString>

// Where one of our file writes stopped; callers turn the step into their own message.
struct FileWrite
{
    enum class Step {
        Done,
        // A rendered report (files/reportfile.h): no temporary file, unreadable, not a PDF.
        Temporary,
        Read,
        NotPdf,
        // The whole-file write itself.
        Link,
        Open,
        Write,
        Commit
    };
    Step failed = Step::Done;
    // The system's error text of a failed open, write or commit.
    QString reason;
    bool ok() const { return failed == Step::Done; }
};

// A caller's own texts for the steps a write of ours can fail at, a refused link counting as a
// failed open; those its write cannot reach may stay empty.
struct FileWriteTexts
{
    QString temporary;
    QString read;
    QString notPdf;
    QString open;
    QString write;
    QString commit;
};
// The caller's text for the step the write failed at; empty when it succeeded.
QString fileWriteFailureText(const FileWrite &write, const FileWriteTexts &texts);

// Whether a link in the target's place is written through (as a save file does), refused, or
// replaced by the file itself. Refuse and Replace never write through a link, even one planted
// while the write runs: the bytes go to a fresh temporary in the target's folder, renamed over
// the name.
enum class TargetLink { Follow, Refuse, Replace };

// Writes the bytes through a save file beside the target, renamed over it only when complete:
// the target keeps its old content (or stays absent) unless all of the new content is in place.
FileWrite saveWholeFile(const QString &path, const QByteArray &bytes, TargetLink link = TargetLink::Follow);

#endif
