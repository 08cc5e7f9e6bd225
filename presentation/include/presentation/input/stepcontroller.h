#ifndef PRESENTATION_INPUT_STEPCONTROLLER_H
#define PRESENTATION_INPUT_STEPCONTROLLER_H

#include "presentation/presentation_export.h"

#include <QObject>
#include <memory>

namespace Controls {

class BaseUnitAdapter;

// Turns the step keys of a unit adapter into a new value and writes it back into the adapter.
class PRESENTATION_EXPORT StepController : public QObject
{
    Q_OBJECT
public:
    explicit StepController(QObject *parent = nullptr);
    ~StepController() override;

    void setAdapter(BaseUnitAdapter *adapter);
    BaseUnitAdapter *adapter() const;
    void setSingleStep(double step);
    double singleStep() const;

public slots:
    virtual void stepBy(double value, int step);

signals:
    void stepped(double newValue);

private:
    void writeBack(double value);

    struct Private;
    std::unique_ptr<Private> d;
};

// Steps along 1, 2, 5, 10, 20, ... in either direction; one grid position per call.
class PRESENTATION_EXPORT Step125Controller : public StepController
{
    Q_OBJECT
public:
    explicit Step125Controller(QObject *parent = nullptr);

    // The next value on the 1-2-5 grid; the value itself for 0, tiny or non-finite values.
    static double nextValue(double value, int step);

public slots:
    void stepBy(double value, int step) override;
};

} // namespace Controls

#endif
