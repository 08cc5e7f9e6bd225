/*
 * Supplies the word lists that TDR settings are checked against, tells reflection sources from
 * transmissions, places samples in metres and registers the records with Qt's meta-type system.
 * The lists are local statics, built at first use and shared by reference.
 */
#include "traces/tdrrecords.h"

#include "device/vnarecords.h"

const QStringList &tdrSources()
{
    static const QStringList list{QStringLiteral("S11"), QStringLiteral("S12"), QStringLiteral("S21"),
                                  QStringLiteral("S22")};
    return list;
}

const QStringList &tdrModes()
{
    static const QStringList list{QStringLiteral("LOWPASS"), QStringLiteral("BANDPASS")};
    return list;
}

const QStringList &tdrWindows()
{
    static const QStringList list{QStringLiteral("RECTANGULAR"), QStringLiteral("GAUSSIAN"),
                                  QStringLiteral("HANN"), QStringLiteral("HAMMING"),
                                  QStringLiteral("BLACKMAN")};
    return list;
}

bool isTdrReflectionSource(const QString &source)
{
    // The preset is not read unless the text parses, so an unknown source counts as no reflection.
    VnaRecords::SParam sParam = VnaRecords::SParam::S11;
    return VnaRecords::sParamFromText(source, &sParam) && VnaRecords::isReflection(sParam);
}

bool isTdrReflectionSource(const TdrResult &result)
{
    return isTdrReflectionSource(result.source);
}

double tdrSampleDistance(const TdrResult &result, qint32 index)
{
    // Index 0 stands at t0S, so a negative t0S gives a negative distance. The index is not checked
    // against the sample count.
    const double time = double(index) * result.dtS + result.t0S;
    const double divisor = isTdrReflectionSource(result) ? 2.0 : 1.0;
    return time * kSpeedOfLight * result.configuration.velocityFactor / divisor;
}

void registerTdrMetaTypes()
{
    qRegisterMetaType<TdrCapabilities>("TdrCapabilities");
    qRegisterMetaType<TdrConfiguration>("TdrConfiguration");
    qRegisterMetaType<TdrResult>("TdrResult");
}
