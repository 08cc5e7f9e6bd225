/*
 * Builds the plain text that explains the control channel to a user, out of two tables that pair a
 * syntax or key with a description. controlChannelHelp() puts it together: the commands first,
 * then the knobs from knobHelp(), then the paragraph from calibrationUnitRule(). The tables are
 * display data; nothing here parses a command or reads a knob, so a new row changes the help and
 * not the behaviour. The tables are constant and no other state is kept, so the functions can be
 * called in any order.
 */
#include "server/controlhelp.h"

#include <QStringList>

namespace {

// One help row of a command. Both members point at string literals, which live as long as the
// program, so a row owns nothing and can be copied freely.
struct CommandHelp
{
    // Becomes the left column, so it should stay within the 46 characters controlChannelHelp()
    // pads to; the longest, the IDENTITY row, has 45.
    const char *syntax;
    // Read as Latin-1, one character per byte, so it has to be plain ASCII: a degree sign saved as
    // UTF-8 is two bytes and would print as two characters.
    const char *text;
};

// Printed in this order. A backslash is doubled in a C++ literal to come out once, so the four in
// a row of the GARBAGE entry print as two. The array takes its size from the rows, and the loop in
// controlChannelHelp() picks up a new one by itself.
const CommandHelp Commands[] = {
    {"SILENCE ON|OFF", "carry out requests but never answer them"},
    {"BUSY ON|OFF", "turn every new SCPI client away busy"},
    {"SPLIT ON|OFF", "send every reply in two pieces, a moment apart"},
    {"DELAY <ms>", "hold every reply this long"},
    {"GARBAGE <bytes>", "send these bytes (\\n \\r \\t \\\\ \\xHH escapes) before the next reply"},
    {"DROP", "close the SCPI client's connection"},
    {"REFUSE <ms>", "stop listening for SCPI connections this long"},
    {"SLEEP <ms>", "drop the client and refuse connections this long (a sleeping instrument)"},
    {"UNPLUG", "the instrument goes away; the session must be opened again"},
    {"IDENTITY manufacturer,model,serial[,firmware]", "change what *IDN? reports"},
    {"DEEMBWRITES", "how many de-embedding ACTive settings the server has received"},
    {"SWEEP STATE?|NEWSESSION|NEWIDENTITY", "the sweep engine's state as JSON, or a new session or identity"},
    {"FACTORYCAL GENERATE",
     "measure the instrument's own standards and store them as its factory calibration"},
    {"RESET", "clear the connection faults above"},
    {"STATE?", "the server's state and every knob as one JSON object"},
    {"SET <key> [value]", "set a knob (value escapes as for GARBAGE)"},
    {"GET <key>", "read a knob: OK and its value"},
    {"UNSET <key>", "remove a knob, back to the model's own behaviour"},
};

} // namespace

// Hands out a reference to one shared table instead of a copy per call. Some keys are patterns and
// not literal names: deviceinfo.limit.<NODE> and preference.<key> each stand for a family of
// knobs, so looking up a real name such as preference.abc by plain comparison would not find its
// row.
const QVector<KnobHelp> &knobHelp()
{
    // Filled on the first call, which C++ does exactly once even when several threads arrive
    // together. A caller that runs during static initialisation of another source therefore finds
    // it complete, which a table at namespace scope would not promise.
    static const QVector<KnobHelp> knobs{
        {"acquisition.run.reply", "what :VNA:ACQuisition:RUN? answers instead"},
        {"acquisition.run.fail", "on: :VNA:ACQuisition:RUN fails with an execution error"},
        {"cal.activatable", "what :VNA:CAL:ACTivate? lists instead of the types the data allow"},
        {"cal.grid.start", "first frequency of the calibration grid in Hz (1e6)"},
        {"cal.grid.stop", "last frequency of the calibration grid in Hz (6e9)"},
        {"cal.grid.points", "points of the calibration grid (101)"},
        {"cal.measure.ms", "duration of one calibration measurement in ms"},
        {"cal.data.legacy", "on: :VNA:CAL:DATA? answers as an older server, without segmented data"},
        {"cal.reset.fail", "on: :VNA:CAL:RESET fails with EXEC_ERROR"},
        {"cal.standards", "DUT: a measured standard is what the dut knob connects, not the ideal one"},
        {"deembedding.readback", "what :VNA:DEEMBedding:ACTive? answers instead"},
        {"deviceinfo.connect.count", "counts :DEVice:CONNect (read it with GET)"},
        {"deviceinfo.connect.esr", "event status bits :DEVice:CONNect raises instead of connecting"},
        {"deviceinfo.connect.esrat", "only on this :DEVice:CONNect call (0: every call)"},
        {"deviceinfo.framecapabilities", "what :VNA:TRACe:FRAMECAPabilities? answers"},
        {"deviceinfo.fwrevision", "the firmware revision reply"},
        {"deviceinfo.fwrevision.size", "a firmware revision reply of this many bytes"},
        {"deviceinfo.fwrevision.blocksize", "a firmware revision reply as a block of this many bytes"},
        {"deviceinfo.limit.<NODE>", "what :DEVice:INFo:LIMits:<NODE>? answers (NODE upper case)"},
        {"deviceinfo.maxdwell", "what :DEVice:INFo:LIMits:MAXDWELLtime? answers"},
        {"dut", "the device under test: THROUGH, OPEN, SHORT, LOAD, BOARD, ECAL; else the band-pass filter"},
        {"dut.load.ohm", "resistance of the inspection bench's calibration loads (50; 51 fails directivity)"},
        {"dut.port1", "inspection bench, port 1: LOAD, OLOAD (52 ohm), SHORT, OPEN, NONE or THROUGH"},
        {"dut.port2", "inspection bench, port 2: as dut.port1"},
        {"dut.through.lossdb", "two-way loss of the bench's through cable at 1 GHz in dB (0)"},
        {"dut.board.reflectdb", "reflection of each unterminated board port in dB (-1)"},
        {"dut.board.throughdb", "leakage between the board's ports in dB (-70)"},
        {"dut.psat", "saturation power of the band-pass filter in dBm"},
        {"datachannel.fault", "spoil the display data channel: TOKEN, CRC, DROP, SILENT, STALL, HALF"},
        {"datachannel.fault.count", "spoil only that many data-channel uses, then clear both knobs"},
        {"ecal.capabilities", "what :VNA:ECAL:PORTs:CAPabilities? answers (1)"},
        {"ecal.state", "state file of the simulated calibration unit; empty: no unit"},
        {"ecal.defect.state", "unit state whose response is off by ecal.defect.db (a defective standard)"},
        {"ecal.defect.db", "how far off, in dB, the response of the defective unit state is"},
        {"ecal.detect.ms", "duration of the port detection in ms (300)"},
        {"ecal.detect.error", "the port detection fails with this text"},
        {"ecal.vna1", "analyser port cabled to the unit's first port (1)"},
        {"ecal.vna2", "analyser port cabled to the unit's second port (2)"},
        {"fcjob.delayms", "factory calibration jobs wait this long in ms before they run"},
        {"fcjob.silent", "on: the factory calibration job service publishes nothing"},
        {"fcjob.wrongid", "on: job results carry a job id in the wrong case"},
        {"fcjob.wronguid", "on: job results carry a device uid in the wrong case"},
        {"fcs.status", "what the factory calibration storage status queries answer"},
        {"fcs.supported", "0: the instrument has no factory calibration storage"},
        {"firmware.update.revision", "the firmware revision after an update"},
        {"firmware.update.stepms", "ms between the progress lines of an update"},
        {"firmware.restart.ms", "how long the instrument takes to restart after an update"},
        {"firmware.restarting", "set while the instrument restarts (revision queries held)"},
        {"frame.fault", "spoil frame replies: CRC, FLAGS, NAN, TRUNCATE, SHORTBLOCK, NODATA, TOOLARGE"},
        {"frame.fault.count", "spoil only that many frame replies, then clear both knobs"},
        {"frame.replylimit", "largest frame block reply in bytes (1048640)"},
        {"noise.scale", "factor on the simulated noise (1)"},
        {"pll.settlingdelay", "PLL settling delay in us, as :DEVice:CONFiguration:PLLSETTlingdelay sets it"},
        {"pll.readback", "what the PLL settling delay query answers instead"},
        {"pll.set.count", "counts PLL settling delay settings (read it with GET)"},
        {"pll.query.count", "counts PLL settling delay queries (read it with GET)"},
        {"portextension.capabilities", "what the port-extension capability query answers (ATOMIC_CONFIG_V1)"},
        {"portextension.config.reply", "what :VNA:DEEMBedding:PORTEXTension:CONFig? answers instead"},
        {"portextension.measure.ms", "duration of a port-extension measurement in ms"},
        {"portextension.measure.error", "port-extension measurements fail with this text"},
        {"preference.<key>", "stored value of a server preference (true or false)"},
        {"preferences.readback", "what every :DEVice:PREFerences? query answers instead"},
        {"preferences.applied", "counts :DEVice:APPLYPREFerences (read it with GET)"},
        {"reference.lost", "on: an external reference is lost, the input in use reads INT"},
        {"reference.settlereads", "reference reads that still show the old setting after a change"},
        {"status.overload", "on: frames carry the overload flag"},
        {"status.unlocked", "on: frames carry the unlocked flag"},
        {"status.unleveled", "on: frames carry the unleveled flag"},
        {"status.unlocked.replies", "comma-separated replies of :DEVice:STAtus:UNLOcked?, one per query"},
        {"status.temperatures", "what :DEVice:INFo:TEMPeratures? answers"},
        {"status.supply", "what :DEVice:INFo:SUPPly? answers"},
        {"sweep.avg.readback", "what the averaging query answers instead of the stored count"},
        {"sweep.points.clamp", "a sweep of more points than this is taken with this many"},
        {"sweep.stall", "ON, ONCE or OFF: the sweep stops making progress"},
        {"sweep.stopafter", "the sweep stops by itself after this many sweeps"},
        {"sweep.timescale", "factor on the sweep time (1)"},
        {"thermal.temperature", "RF-unit temperature in degrees C of the thermal samples"},
        {"thermal.valid", "validity of the thermal samples (TRUE or FALSE)"},
        {"thermal.stale", "on: the thermal sample stops changing its time"},
        {"timedomain.capabilities", "what :VNA:TDOMain:CAPabilities? answers"},
    };
    return knobs;
}

// The paragraph comes already broken into lines and without a line feed at its end; whoever places
// it adds the separator, as controlChannelHelp() does.
QString calibrationUnitRule()
{
    // Adjacent literals are joined with nothing between them, so each piece but the last carries
    // its own line feed; leaving one out would glue two lines together.
    return QStringLiteral(
        "What the ports see with the calibration unit cabled (knob ecal.state; ./lumetra.sh run\n"
        "cables the simulated OrvaCAL unit this way): a port whose unit port is at rest (NONE) sees\n"
        "what it sees with no unit cabled, in a sweep whatever the dut knobs connect, in a\n"
        "calibration measurement the standard its step names. A port the unit has switched (to\n"
        "OPEN, SHORT, LOAD or THROUGH, by an electronic calibration or by the Z38 test) sees the\n"
        "unit's standard, in sweeps and calibration measurements alike, and the two ports reach\n"
        "each other only through the unit's THROUGH. SET dut ECAL puts the whole unit at the\n"
        "ports, at rest too.");
}

// Gathers the text as a list of lines and joins them once at the end. parseArguments() in
// launch.cpp appends the result to the option help, so --help prints both.
QString controlChannelHelp()
{
    QStringList lines{
        QStringLiteral("Control channel (--control-port), one command a line, answered OK or ERROR:")};
    // A negative field width pads on the right, which lines the descriptions up: DROP gets 42
    // spaces plus the two of the format. A longer syntax is not cut but pushes its own description
    // out of line. The second arg() works on the result of the first, so a syntax that held a
    // marker such as %2 would have it replaced by the description.
    for (const CommandHelp &command : Commands)
        lines << QStringLiteral("  %1  %2")
                     .arg(QLatin1String(command.syntax), -46)
                     .arg(QLatin1String(command.text));
    lines << QString() << QStringLiteral("Knobs (SET <key> <value>; on is 1, ON, TRUE or YES):");
    // The same layout with a narrower column: the longest key, deviceinfo.fwrevision.blocksize,
    // has 31 characters and so keeps one space of padding. Keys must be free of % markers for the
    // same reason as above.
    for (const KnobHelp &knob : knobHelp())
        lines << QStringLiteral("  %1  %2").arg(QLatin1String(knob.key), -32).arg(QLatin1String(knob.text));
    // A single list element although it spans several lines; join() leaves the line feeds inside
    // it alone. The empty string before it becomes a blank line.
    lines << QString() << calibrationUnitRule();
    // join() puts line feeds only between elements, so the last line gets its own here.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
