#include "commands/allcommands.h"

class CommandRegistry;
class Instrument;

// One line per command family: a declaration here and a call below.
void registerCommonCommands(CommandRegistry &registry, Instrument &instrument);
void registerDeviceInfoCommands(CommandRegistry &registry, Instrument &instrument);

void registerAllCommands(CommandRegistry &registry, Instrument &instrument)
{
    registerCommonCommands(registry, instrument);
    registerDeviceInfoCommands(registry, instrument);
}
