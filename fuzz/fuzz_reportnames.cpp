// Fuzzes the checks that let a serial, a run id or a device name become a folder or file name
// of a report. Whatever they accept must be one plain name: letters, digits, '_' and '-' only,
// so it can neither leave the report folder nor carry a line end into a name.
#include "production/z38reportdocuments.h"
#include "rq14/rq14inspectionreportwriter.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool plainName(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                             u == '_' || u == '-';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // UTF-8 as a peer would send it, and Latin-1 so that every byte value reaches the checks.
    const char *bytes = reinterpret_cast<const char *>(data);
    for (const QString &text : {QString::fromUtf8(bytes, int(size)), QString::fromLatin1(bytes, int(size))}) {
        if (Rq14InspectionReportWriter::isSafeReportName(text))
            check(plainName(text));
        if (isValidDeviceUid(text))
            check(plainName(text));
        if (isValidRunId(text)) {
            check(plainName(text) && text.size() <= 128);
            check(text.at(0).isLetterOrNumber());
        }
    }
    return 0;
}
