// Server preferences and the PLL settling delay: settings of the server itself, not of the
// instrument, so *RST leaves them alone and they outlive a client's session.
//
// Knobs (control channel SET/GET):
//   preference.<key>        the stored value of a preference ("true"/"false")
//   preferences.readback    when set, every PREFerences? query answers this text instead
//   preferences.applied     counts :DEVice:APPLYPREFerences
//   pll.settlingdelay       the stored PLL settling delay in microseconds
//   pll.readback            when set, PLLSETTlingdelay? answers this text instead
//   pll.set.count, pll.query.count   how often the delay was set and read
// Control commands:
//   UNPLUG                  the instrument drops off the server; the client's socket stays up
//   SLEEP <ms>              as a machine going to sleep: the client is dropped and connections
//                           are refused for that long
#include "instrument/instrument.h"
#include "scpi/commandregistry.h"
#include "scpi/esr.h"
#include "scpi/scpirequest.h"

#include <QList>

namespace {

struct Preference
{
    QByteArray key;
    QByteArray defaultValue;
};

// What the server starts with; a client that needs something else has to say so.
const QList<Preference> &knownPreferences()
{
    static const QList<Preference> preferences{
        {QByteArrayLiteral("Acquisition.alwaysExciteBothPorts"), QByteArrayLiteral("true")},
        {QByteArrayLiteral("CorvaneZ38Driver.adjustPowerLevel"), QByteArrayLiteral("false")},
    };
    return preferences;
}

const Preference *findPreference(const QByteArray &key)
{
    for (const Preference &preference : knownPreferences()) {
        if (preference.key.compare(key, Qt::CaseInsensitive) == 0)
            return &preference;
    }
    return nullptr;
}

QByteArray knobKey(const Preference &preference)
{
    return "preference." + preference.key;
}

bool parseBoolean(const QByteArray &text, QByteArray *normalised)
{
    const QByteArray lower = text.trimmed().toLower();
    if (lower == "true" || lower == "1" || lower == "on") {
        *normalised = QByteArrayLiteral("true");
        return true;
    }
    if (lower == "false" || lower == "0" || lower == "off") {
        *normalised = QByteArrayLiteral("false");
        return true;
    }
    return false;
}

void countKnob(Instrument &instrument, const QByteArray &key)
{
    bool ok = false;
    const int count = instrument.knob(key).toInt(&ok);
    instrument.setKnob(key, QByteArray::number((ok ? count : 0) + 1));
}

constexpr quint32 MinPllSettlingDelayUs = 10;
constexpr quint32 MaxPllSettlingDelayUs = 255;
constexpr quint32 DefaultPllSettlingDelayUs = 20;

} // namespace

void registerPreferenceCommands(CommandRegistry &registry, Instrument &instrument)
{
    Instrument *model = &instrument;

    // ":DEVice:PREFerences <key> <value>"
    registry.add(":DEVice:PREFerences", [model](ScpiRequest &request) {
        const QList<QByteArray> words = request.argumentText().simplified().split(' ');
        const Preference *preference = words.size() == 2 ? findPreference(words.at(0)) : nullptr;
        QByteArray value;
        if (!preference || !parseBoolean(words.at(1), &value)) {
            request.raiseEsr(Esr::ExecutionError);
            return;
        }
        model->setKnob(knobKey(*preference), value);
    });

    // ":DEVice:PREFerences? <key>"
    registry.add(":DEVice:PREFerences?", [model](ScpiRequest &request) {
        const QByteArray override = model->knob("preferences.readback");
        const Preference *preference = findPreference(request.argumentText().trimmed());
        if (!preference) {
            request.replyError("QUERY_ERROR");
            return;
        }
        if (!override.isEmpty()) {
            request.replyLine(override);
            return;
        }
        request.replyLine(model->knob(knobKey(*preference), preference->defaultValue));
    });

    registry.add(":DEVice:APPLYPREFerences",
                 [model](ScpiRequest &) { countKnob(*model, "preferences.applied"); });

    registry.add(":DEVice:CONFiguration:PLLSETTlingdelay", [model](ScpiRequest &request) {
        bool ok = false;
        const uint value = request.argumentText().trimmed().toUInt(&ok);
        if (!ok || value < MinPllSettlingDelayUs || value > MaxPllSettlingDelayUs) {
            request.raiseEsr(Esr::ExecutionError);
            return;
        }
        model->setKnob("pll.settlingdelay", QByteArray::number(value));
        countKnob(*model, "pll.set.count");
    });

    registry.add(":DEVice:CONFiguration:PLLSETTlingdelay?", [model](ScpiRequest &request) {
        countKnob(*model, "pll.query.count");
        const QByteArray override = model->knob("pll.readback");
        request.replyLine(!override.isEmpty() ? override
                                              : model->knob("pll.settlingdelay",
                                                            QByteArray::number(DefaultPllSettlingDelayUs)));
    });

    instrument.controlCommands().add("UNPLUG", [model](const QByteArray &) -> QByteArray {
        model->disconnectDevice();
        return QByteArrayLiteral("OK");
    });

    instrument.controlCommands().add("SLEEP", [model](const QByteArray &arguments) -> QByteArray {
        bool ok = false;
        const int ms = arguments.trimmed().toInt(&ok);
        if (!ok || ms <= 0 || ms > 3600000)
            return QByteArrayLiteral("ERROR SLEEP needs milliseconds");
        model->requestClientDrop();
        model->requestRefuseConnections(ms);
        return QByteArrayLiteral("OK");
    });
}
