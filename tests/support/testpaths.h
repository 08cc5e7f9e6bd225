#ifndef LUMETRA_TESTS_TESTPATHS_H
#define LUMETRA_TESTS_TESTPATHS_H

#include <QString>

namespace TestPaths {
// Root of the build's installation tree (bin/, server/, configuration/).
QString installTree();
// The simulated measurement server executable.
QString tessoradExecutable();
// Makes the program's installation-relative look-ups (style sheets, theme colours, language
// files) resolve in the installation tree, as they do for bin/Lumetra, not beside the test program.
void useInstalledConfiguration();
// Where a test saves the grab() images a developer looks at: <subject> under $LUMETRA_GRAB_DIR,
// or under grabs/ in the build tree. Created on demand; never a folder another run shares.
QString grabFolder(const QString &subject);
} // namespace TestPaths

#endif
