#ifndef TESSORAD_COMMANDS_ALLCOMMANDS_H
#define TESSORAD_COMMANDS_ALLCOMMANDS_H

class CommandRegistry;
class Instrument;

// Registers every command family; each family lives in its own file under commands/.
void registerAllCommands(CommandRegistry &registry, Instrument &instrument);

#endif
