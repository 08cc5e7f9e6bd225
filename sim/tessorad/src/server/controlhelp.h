#ifndef TESSORAD_CONTROLHELP_H
#define TESSORAD_CONTROLHELP_H

#include <QString>
#include <QVector>

// What the control channel (--control-port) takes, for --help: its commands and the knobs that
// "SET key value" changes. Every knob the model reads is listed here.
struct KnobHelp
{
    const char *key;
    const char *text;
};

const QVector<KnobHelp> &knobHelp();
// The one rule of what the ports see while the calibration unit is cabled (README says the same).
QString calibrationUnitRule();
QString controlChannelHelp();

#endif
