/*
 * Takes a snapshot of the cabled unit from the instrument's knobs and the unit's state file, then
 * works out what the analyser's ports see at a given frequency. A successful read comes first;
 * response then gives the unit alone with its drift applied, and over lays the switched ports on
 * what the ports would see otherwise.
 */
#include "commands/cabledunit.h"

#include "instrument/instrument.h"

#include <cmath>

namespace {

int knobInt(const Instrument &instrument, const QByteArray &key, int fallback)
{
    bool ok = false;
    const int value = instrument.knob(key).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

bool CabledUnitView::read(const Instrument &instrument, CabledUnitView *view)
{
    const QByteArray path = instrument.knob("ecal.state");
    if (path.isEmpty() || !OrvaCalPhysics::readState(QString::fromLocal8Bit(path), &view->m_state))
        return false;
    // The fallback covers only text that is no integer; a parsed 0 or negative number is kept and
    // means that no unit port is on that analyser port.
    view->m_unitOnPort1 = knobInt(instrument, "ecal.vna1", 1);
    view->m_unitOnPort2 = knobInt(instrument, "ecal.vna2", 2);
    view->m_defect = QString::fromLatin1(instrument.knob("ecal.defect.state")).trimmed().toUpper();
    bool ok = false;
    view->m_defectDb = instrument.knob("ecal.defect.db").trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(view->m_defectDb))
        view->m_defectDb = 0.0;
    return true;
}

QString CabledUnitView::portState(int analyserPort) const
{
    const int unitPort = analyserPort == 1 ? m_unitOnPort1 : m_unitOnPort2;
    if (unitPort <= 0)
        return QString();
    return m_state.ports.value(unitPort, QStringLiteral("NONE")).simplified().toUpper();
}

bool CabledUnitView::switched(int analyserPort) const
{
    const QString state = portState(analyserPort);
    return !state.isEmpty() && state != QLatin1String("NONE");
}

SMatrix CabledUnitView::response(double f) const
{
    const OrvaCalPhysics::Response r = OrvaCalPhysics::connected(m_state, m_unitOnPort1, m_unitOnPort2, f);
    SMatrix s{r.s11, r.s21, r.s12, r.s22};
    if (m_defect.isEmpty() || m_defectDb == 0.0)
        return s;
    // S-parameters are amplitudes, hence 20 and not 10: a drift of -6 dB gives a factor of about
    // 0.501.
    const double factor = std::pow(10.0, m_defectDb / 20.0);
    if (m_defect == QLatin1String("THROUGH")) {
        // The state may carry more text after THROUGH, so a prefix is enough here, while the
        // reflection standards below must match whole.
        if (portState(1).startsWith(m_defect)) {
            s.s21 *= factor;
            s.s12 *= factor;
        }
        return s;
    }
    if (portState(1) == m_defect)
        s.s11 *= factor;
    if (portState(2) == m_defect)
        s.s22 *= factor;
    return s;
}

SMatrix CabledUnitView::over(const SMatrix &elsewhere, double f) const
{
    const bool on1 = switched(1);
    const bool on2 = switched(2);
    // With only port 1 switched, s11 comes from the unit, s22 stays as in elsewhere, and both
    // transmission terms become zero.
    if (!on1 && !on2)
        return elsewhere;
    const SMatrix unit = response(f);
    SMatrix s = elsewhere;
    if (on1)
        s.s11 = unit.s11;
    if (on2)
        s.s22 = unit.s22;
    // A port the unit terminates reaches the other one only through the unit itself.
    s.s21 = on1 && on2 ? unit.s21 : Complex(0.0, 0.0);
    s.s12 = on1 && on2 ? unit.s12 : Complex(0.0, 0.0);
    return s;
}

QByteArray CabledUnitView::key() const
{
    if (!anySwitched())
        return QByteArray();
    // Seventeen significant digits tell any two different doubles apart, so a tiny change of drift
    // still changes the key. Port 1 on SHORT with a -0.5 dB SHORT defect gives
    // "1=SHORT;2=NONE;SHORT -0.5".
    return QStringLiteral("%1=%2;%3=%4;%5 %6")
        .arg(m_unitOnPort1)
        .arg(portState(1))
        .arg(m_unitOnPort2)
        .arg(portState(2))
        .arg(m_defect)
        .arg(m_defectDb, 0, 'g', 17)
        .toUtf8();
}
