#ifndef LUMETRA_PRODUCTION_TESTOUTCOME_H
#define LUMETRA_PRODUCTION_TESTOUTCOME_H

#include <QtGlobal>

// The outcome of a test item, a stage or a whole production run; its JSON name is the record writers'.
enum class TestOutcome : int {
    NotRun = 0,
    Pass = 1,
    Fail = 2,
    Error = 3,
    Cancelled = 4,
};

#endif
