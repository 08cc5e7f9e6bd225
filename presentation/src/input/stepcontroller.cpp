/*
 * Turns step requests from a unit adapter into new values and writes them back to it. The
 * adapter's stepBy signal reaches a controller, which computes the next value and emits stepped;
 * the base constructor has tied that signal to writeBack, which updates the adapter and announces
 * the edit. The base class adds a fixed increment, while the derived one moves along the 1-2-5
 * grid of each decade.
 */
#include "presentation/input/stepcontroller.h"

#include "presentation/input/baseunitadapter.h"
#include "presentation/input/numberhelpers.h"

#include <QPointer>
#include <array>
#include <cmath>

namespace Controls {

namespace {
const std::array<double, 4> kStep125Table{1.0, 2.0, 5.0, 10.0};
// Mantissas come from scaling by powers of ten and carry rounding errors in the last bits.
constexpr double kTolerance = 1e-9;

// Negative exponents divide by a positive power, since 10 is exact in binary and 0.1 is not: 5
// with exponent -1 is 5 / 10.
double scaled(double mantissa, int exponent)
{
    return exponent >= 0 ? mantissa * std::pow(10.0, exponent) : mantissa / std::pow(10.0, -exponent);
}
} // namespace

struct StepController::Private
{
    QPointer<BaseUnitAdapter> adapter;
    QMetaObject::Connection stepConnection;
    QMetaObject::Connection destroyedConnection;
    double singleStep = 1.0;
};

StepController::StepController(QObject *parent) : QObject(parent), d(new Private)
{
    connect(this, &StepController::stepped, this, &StepController::writeBack);
}

StepController::~StepController() = default;

void StepController::setAdapter(BaseUnitAdapter *adapter)
{
    disconnect(d->stepConnection);
    disconnect(d->destroyedConnection);
    d->adapter = adapter;
    if (!adapter)
        return;
    d->stepConnection = connect(adapter, &BaseUnitAdapter::stepBy, this, &StepController::stepBy);
    d->destroyedConnection = connect(adapter, &QObject::destroyed, this, [this] { d->adapter = nullptr; });
}

BaseUnitAdapter *StepController::adapter() const
{
    return d->adapter;
}

void StepController::setSingleStep(double step)
{
    d->singleStep = step;
}

double StepController::singleStep() const
{
    return d->singleStep;
}

void StepController::stepBy(double value, int step)
{
    emit stepped(value + step * d->singleStep);
}

void StepController::writeBack(double value)
{
    if (!d->adapter)
        return;
    d->adapter->setRealValue(value);
    // Reports the value read back, so listeners get what the adapter now holds.
    emit d->adapter->editingFinished(d->adapter->getRealValue());
}

Step125Controller::Step125Controller(QObject *parent) : StepController(parent) {}

double Step125Controller::nextValue(double value, int step)
{
    if (step == 0 || !std::isfinite(value))
        return value;
    const QPair<double, int> notation = Utils::getScientificNotation(value);
    // Zero has no decade to step within, so it stays as it is.
    if (notation.first == 0.0)
        return value;
    // Raising a negative value shrinks its magnitude: -2 with step 1 looks downwards and gives -1.
    const int direction = value >= 0 ? step : -step;
    const double magnitude = std::fabs(notation.first);
    double next = 0.0;
    // Finds the first grid entry not below the mantissa. 0.3 has mantissa 3, so 5 is taken and
    // gives 0.5; 0.2 sits on the grid, so the entry after it also gives 0.5.
    if (direction >= 1) {
        std::size_t i = 0;
        while (i < kStep125Table.size() - 1 && kStep125Table[i] < magnitude - kTolerance)
            ++i;
        if (kStep125Table[i] > magnitude + kTolerance)
            next = kStep125Table[i];
        else
            next = i + 1 < kStep125Table.size() ? kStep125Table[i + 1] : 20.0;
    } else {
        // The mirror search from the top: 3 drops to 2, and 0.1, already on the lowest entry,
        // takes 0.5 of its decade and becomes 0.05.
        int i = int(kStep125Table.size()) - 1;
        while (i > 0 && kStep125Table[std::size_t(i)] > magnitude + kTolerance)
            --i;
        const double t = kStep125Table[std::size_t(i)];
        if (t < magnitude - kTolerance)
            next = t;
        else
            next = i == 0 ? 0.5 : kStep125Table[std::size_t(i - 1)];
    }
    double result = std::copysign(1.0, value) * scaled(next, notation.second);
    if (std::fabs(result) < 1e-15)
        result = 0.0;
    return result;
}

void Step125Controller::stepBy(double value, int step)
{
    emit stepped(nextValue(value, step));
}

} // namespace Controls
