#ifndef LUMETRA_TRACES_TRACESTATEJSON_H
#define LUMETRA_TRACES_TRACESTATEJSON_H

#include "traces/tdrrecords.h"

#include <QByteArray>

// A frozen TDR result of a memory trace as Base64 text, so a saved plot can bring it back.
constexpr int kMaxTdrMemoryBatchTextBytes = 0x800000;
constexpr int kMaxTdrMemoryBatchSamples = 65536;

QByteArray encodeTdrMemoryBatch(const TdrResult &result);
// False for text that is too long, damaged or fails a check; out is then left as it was.
bool decodeTdrMemoryBatch(const QByteArray &base64Text, TdrResult *out);

#endif
