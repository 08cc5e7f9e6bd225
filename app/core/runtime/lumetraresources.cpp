#include "runtime/lumetraresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must run outside any namespace.
void initLumetraResources()
{
    Q_INIT_RESOURCE(resources);
}
