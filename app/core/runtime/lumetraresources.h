#ifndef LUMETRA_RUNTIME_LUMETRARESOURCES_H
#define LUMETRA_RUNTIME_LUMETRARESOURCES_H

// Registers the embedded resources (":/settings/...") of the static application library.
// Call once before the first resource is opened; repeated calls are harmless.
void initLumetraResources();

#endif
