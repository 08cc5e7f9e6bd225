#ifndef LUMETRA_TESTS_PRESENTATIONTESTSUPPORT_H
#define LUMETRA_TESTS_PRESENTATIONTESTSUPPORT_H

#include <QImage>
#include <QString>
#include <QVector>
#include <functional>

class QWidget;

namespace PresentationTest {

using TestRunner = std::function<int(int, char **)>;
// Each test file adds its test object here; the executable runs them all.
QVector<TestRunner> &runners();
struct Register
{
    explicit Register(TestRunner runner) { runners().append(std::move(runner)); }
};

// Saves a grab of the widget in the grab folder "ui-widgets" (TestPaths::grabFolder) for looking at.
void saveGrab(QWidget *widget, const QString &name);

} // namespace PresentationTest

#define PRESENTATION_TEST(Class)                                                                             \
    static PresentationTest::Register register##Class([](int argc, char **argv) {                            \
        Class test;                                                                                          \
        return QTest::qExec(&test, argc, argv);                                                              \
    });

#endif
