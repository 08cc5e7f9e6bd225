#ifndef LUMETRA_FILES_ATOMICFILE_H
#define LUMETRA_FILES_ATOMICFILE_H

#include <QByteArray>
#include <QString>

// What a whole-file write came to; callers turn the failed step into their own message.
struct AtomicFileWrite
{
    enum class Step { Done, Link, Open, Write, Commit };
    Step failed = Step::Done;
    // The system's error text of the failed step; empty for Link.
    QString reason;
    bool ok() const { return failed == Step::Done; }
};

// Whether a link in the target's place is written through (as a save file does) or refused.
enum class TargetLink { Follow, Refuse };

// Writes the bytes through a save file beside the target, renamed over it only when complete:
// the target keeps its old content (or stays absent) unless all of the new content is in place.
AtomicFileWrite saveWholeFile(const QString &path, const QByteArray &bytes,
                              TargetLink link = TargetLink::Follow);

#endif
