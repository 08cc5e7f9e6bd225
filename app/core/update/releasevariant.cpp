#include "update/releasevariant.h"

ReleaseVariant currentReleaseVariant()
{
    return ReleaseVariant{QStringLiteral("standard"), QStringLiteral("cn")};
}
