/*
 * Hands one registry and one instrument to each command family in turn; the families add their
 * handlers to that registry. They are declared here by hand, with both classes only forward
 * declared, which is enough because the references are merely passed on. A declaration that no
 * longer matches its definition still compiles here and shows up at link time.
 */
#include "commands/allcommands.h"

class CommandRegistry;
class Instrument;

// One line per command family: a declaration here and a call below.
void registerCommonCommands(CommandRegistry &registry, Instrument &instrument);
void registerDeviceInfoCommands(CommandRegistry &registry, Instrument &instrument);
void registerPreferenceCommands(CommandRegistry &registry, Instrument &instrument);
void registerCalibrationPlanCommands(CommandRegistry &registry, Instrument &instrument);
void registerCalibrationKitCommands(CommandRegistry &registry, Instrument &instrument);
void registerFactoryStorageCommands(CommandRegistry &registry, Instrument &instrument);
void registerFirmwareCommands(CommandRegistry &registry, Instrument &instrument);
void registerSetupCommands(CommandRegistry &registry, Instrument &instrument);
void registerSweepCommands(CommandRegistry &registry, Instrument &instrument);
void registerAcquisitionCommands(CommandRegistry &registry, Instrument &instrument);
void registerTraceCommands(CommandRegistry &registry, Instrument &instrument);
void registerStatusCommands(CommandRegistry &registry, Instrument &instrument);
void registerReferenceCommands(CommandRegistry &registry, Instrument &instrument);
void registerPortExtensionCommands(CommandRegistry &registry, Instrument &instrument);
void registerTimeDomainCommands(CommandRegistry &registry, Instrument &instrument);
void registerElectronicCalibrationCommands(CommandRegistry &registry, Instrument &instrument);
void registerInspectionBenchCommands(CommandRegistry &registry, Instrument &instrument);

// Handlers keep pointers or references to the instrument and its models after this returns, so the
// instrument must outlive any use of the registry.
void registerAllCommands(CommandRegistry &registry, Instrument &instrument)
{
    // The order of these calls is the order *LST? lists the families in, so moving a line changes
    // that reply.
    registerCommonCommands(registry, instrument);
    registerDeviceInfoCommands(registry, instrument);
    registerPreferenceCommands(registry, instrument);
    // Besides adding handlers, this call fetches the calibration engine, which hooks itself into
    // the model for measurements, activation and correction.
    registerCalibrationPlanCommands(registry, instrument);
    registerCalibrationKitCommands(registry, instrument);
    registerFactoryStorageCommands(registry, instrument);
    registerFirmwareCommands(registry, instrument);
    registerSetupCommands(registry, instrument);
    registerSweepCommands(registry, instrument);
    registerAcquisitionCommands(registry, instrument);
    registerTraceCommands(registry, instrument);
    registerStatusCommands(registry, instrument);
    registerReferenceCommands(registry, instrument);
    registerPortExtensionCommands(registry, instrument);
    registerTimeDomainCommands(registry, instrument);
    registerElectronicCalibrationCommands(registry, instrument);
    registerInspectionBenchCommands(registry, instrument);
}
