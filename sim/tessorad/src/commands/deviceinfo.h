#ifndef TESSORAD_COMMANDS_DEVICEINFO_H
#define TESSORAD_COMMANDS_DEVICEINFO_H

#include <QtGlobal>

class CommandRegistry;
class Instrument;

// What the analyser can do; sweep commands check their arguments against the same numbers the
// limit queries report.
struct DeviceLimits
{
    double minFrequencyHz = 100e3;
    double maxFrequencyHz = 6e9;
    double minIfBandwidthHz = 10.0;
    double maxIfBandwidthHz = 1e6;
    quint32 maxPoints = 10001;
    double minPowerDbm = -40.0;
    double maxPowerDbm = 10.0;
    double maxDwellTimeS = 1.0;
};

DeviceLimits deviceLimits();

// Device identity, connection, driver, revisions, limits and frame capabilities. Fault knobs
// (control channel "SET <key> <value>"):
//   deviceinfo.fwrevision            firmware revision text
//   deviceinfo.fwrevision.size       answer the firmware query with a line of exactly N bytes
//   deviceinfo.fwrevision.blocksize  ... with a definite-length block of exactly N bytes whose
//                                    payload holds line feeds, so it spans several reads
//   deviceinfo.limit.<name>          reply text of ":DEVice:INFo:LIMits:<name>?" (e.g. MAXPoints)
//   deviceinfo.maxdwell              reply text of the maximum dwell time query
//   deviceinfo.framecapabilities     reply text of the frame capability query
//   deviceinfo.connect.esr           event status bits a ":DEVice:CONNect" raises
//   deviceinfo.connect.esrat         ... only on that call (counted from 1); every call when unset
//   deviceinfo.connect.count         set commands ":DEVice:CONNect" received (read with GET)
// and the control command "IDENTITY <manufacturer>,<model>,<serial>[,<firmware>]".
void registerDeviceInfoCommands(CommandRegistry &registry, Instrument &instrument);

#endif
