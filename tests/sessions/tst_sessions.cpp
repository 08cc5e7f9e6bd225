#include "sessionfixture.h"

#include <QApplication>
#include <QMetaMethod>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

// Test functions named on the command line select the objects that have them.
bool hasRequestedFunctions(const QObject &test, int argc, char **argv)
{
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return true;
        named = true;
        const QByteArray name = QByteArray(argv[i]).split(':').first();
        const QMetaObject *meta = test.metaObject();
        for (int m = meta->methodOffset(); m < meta->methodCount(); ++m)
            if (meta->method(m).name() == name)
                return true;
    }
    return !named;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The child of the killed-save test: store the session count times, reporting each.
    if (argc == 4 && std::strcmp(argv[1], "--save-loop") == 0)
        return runSaveLoop(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    int failures = 0;
    for (auto make : {makeSessionArchiveTest, makeSessionStateTest, makeSessionCoordinatorTest, makeDeviceInfoTest,
                      makeDataPageTest}) {
        std::unique_ptr<QObject> test(make());
        if (hasRequestedFunctions(*test, argc, argv))
            failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
