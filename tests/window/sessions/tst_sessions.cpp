/*
 * Builds one test object after another, runs each under Qt Test and returns 1 if there was a
 * failure. Arguments starting with a dash go to each object that runs, a function name just to the
 * objects that have it. With --save-loop and two more arguments the process runs the save loop
 * instead.
 */
#include "sessionfixture.h"

#include <QApplication>
#include <QMetaMethod>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool hasFunction(const QObject &test, const char *argument)
{
    // For fn:row just fn is compared, and methodOffset leaves out inherited methods.
    const QByteArray name = QByteArray(argument).split(':').first();
    const QMetaObject *meta = test.metaObject();
    for (int m = meta->methodOffset(); m < meta->methodCount(); ++m)
        if (meta->method(m).name() == name)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The child of the killed-save test: store the session count times, reporting each.
    if (argc == 4 && std::strcmp(argv[1], "--save-loop") == 0)
        return runSaveLoop(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    int failures = 0;
    for (auto make : {makeSessionArchiveTest, makeSessionStateTest, makeSessionCoordinatorTest,
                      makeDeviceInfoTest, makeDataPageTest, makeLimitDialogTest, makeWindowSessionTest}) {
        std::unique_ptr<QObject> test(make());
        // Test functions named on the command line go to the objects that have them.
        std::vector<char *> args{argv[0]};
        bool named = false;
        for (int i = 1; i < argc; ++i) {
            if (argv[i][0] == '-') {
                args.push_back(argv[i]);
                continue;
            }
            named = true;
            if (hasFunction(*test, argv[i]))
                args.push_back(argv[i]);
        }
        // Given no function name, qExec would run the whole object, so an object without a match
        // is skipped.
        if (named && std::none_of(args.begin() + 1, args.end(), [](char *a) { return a[0] != '-'; }))
            continue;
        failures += QTest::qExec(test.get(), int(args.size()), args.data());
    }
    return failures == 0 ? 0 : 1;
}
