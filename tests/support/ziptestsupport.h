#ifndef LUMETRA_TESTS_ZIPTESTSUPPORT_H
#define LUMETRA_TESTS_ZIPTESTSUPPORT_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace ZipTest {
// A deflated zip of exactly these entries, in this order (no project-archive rules applied).
bool writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries);
// Rewrites the uncompressed size that the central and the local header of entry name declare,
// as a hostile archive would; the compressed data stay as they are. Returns how many entries
// were patched.
int understateEntrySize(QByteArray *zip, const QByteArray &name, quint32 declaredBytes);
// The same on a file; false when it cannot be read or written or has no such entry.
bool understateEntrySize(const QString &path, const QByteArray &name, quint32 declaredBytes);
} // namespace ZipTest

#endif
