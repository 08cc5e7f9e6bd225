#ifndef LUMETRA_TESTS_TESTPATHS_H
#define LUMETRA_TESTS_TESTPATHS_H

#include <QString>

namespace TestPaths {
// Root of the build's installation tree (bin/, server/, configuration/).
QString installTree();
// The simulated measurement server executable.
QString tessoradExecutable();
} // namespace TestPaths

#endif
