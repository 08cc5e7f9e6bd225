// The loaded calibration kit's standards.
#include "commands/calwords.h"
#include "instrument/instrument.h"
#include "model/cal/calibrationmodel.h"
#include "scpi/commandregistry.h"
#include "scpi/scpirequest.h"

namespace {

// Caps growth through NEW, the one place here that tests it.
constexpr int KitStandardLimit = 256;

// The standard a numeric node names (1-based); null, with an error reply, when there is none.
CalibrationModel::KitStandard *numberedStandard(CalibrationModel &model, ScpiRequest &request, int number)
{
    // Number 3 is element 2 of the list. The pointer leads into the model's own list, so DELAY
    // changes the kit directly; use it within the handler and don't keep it, as NEW appends to the
    // same list.
    if (number < 1 || number > model.kit().size()) {
        request.replyError(request.isQuery() ? QByteArrayLiteral("ERROR") : QByteArrayLiteral("EXEC_ERROR"));
        return nullptr;
    }
    return &model.kit()[number - 1];
}

} // namespace

void registerCalibrationKitCommands(CommandRegistry &registry, Instrument &instrument)
{
    // The handlers copy this pointer and run long after this function has returned, so the model
    // must live as long as they can be called.
    CalibrationModel *model = &CalibrationModel::of(instrument);

    registry.add(":VNA:CALibration:KIT:STAndard:NUMber?",
                 [model](ScpiRequest &r) { r.replyLine(QByteArray::number(model->kit().size())); });
    registry.add(":VNA:CALibration:KIT:STAndard:TYPE?", [model](ScpiRequest &r) {
        // Here the number is the argument, whereas the nodes with # take it from the header.
        if (auto *standard = numberedStandard(*model, r, CalWords::index(r.argumentText().trimmed())))
            r.replyLine(standard->type.toUtf8());
    });
    registry.add(":VNA:CALibration:KIT:STAndard#:NAME?", [model](ScpiRequest &r) {
        // A header without a number becomes -1, which fails the range check and gets an error
        // reply instead of defaulting to the first standard.
        if (auto *standard = numberedStandard(*model, r, r.hasNumber(0) ? r.number(0) : -1))
            r.replyLine(standard->name.toUtf8());
    });
    registry.add(":VNA:CALibration:KIT:STAndard#:SHORT?", [model](ScpiRequest &r) {
        auto *standard = numberedStandard(*model, r, r.hasNumber(0) ? r.number(0) : -1);
        if (!standard)
            return;
        // The question applies to Reflect standards alone; even one of type Short gets an error.
        if (standard->type.compare(QLatin1String("Reflect"), Qt::CaseInsensitive) != 0)
            r.replyError();
        else
            r.replyLine(standard->isShort ? "TRUE" : "FALSE");
    });
    registry.add(":VNA:CALibration:KIT:STAndard#:DELAY", [model](ScpiRequest &r) {
        auto *standard = numberedStandard(*model, r, r.hasNumber(0) ? r.number(0) : -1);
        if (!standard)
            return;
        bool ok = false;
        const double delay = r.argumentText().trimmed().toDouble(&ok);
        // Infinity and NaN parse as numbers, so they are refused separately, and a refused value
        // leaves the old delay in place.
        if (!ok || !qIsFinite(delay)) {
            r.replyError("EXEC_ERROR");
            return;
        }
        standard->delay = delay;
    });
    registry.add(":VNA:CALibration:KIT:STAndard#:DELAY?", [model](ScpiRequest &r) {
        if (auto *standard = numberedStandard(*model, r, r.hasNumber(0) ? r.number(0) : -1))
            r.replyLine(QByteArray::number(standard->delay, 'g', 15));
    });
    registry.add(":VNA:CALibration:KIT:STAndard:NEW", [model](ScpiRequest &r) {
        const QList<QByteArray> words = CalWords::split(r.argumentText());
        // The spelling in this table is what gets stored, so a client sending "SHORT" later reads
        // back "Short".
        static const QStringList Types = {QStringLiteral("Open"),    QStringLiteral("Short"),
                                          QStringLiteral("Load"),    QStringLiteral("Through"),
                                          QStringLiteral("Reflect"), QStringLiteral("Line")};
        QString type;
        if (words.size() == 2) {
            for (const QString &known : Types) {
                if (known.compare(QString::fromUtf8(words.first()), Qt::CaseInsensitive) == 0)
                    type = known;
            }
        }
        // An empty type also stands for a wrong word count, so testing it first keeps words.at(1)
        // from running past the end of a shorter list.
        if (type.isEmpty() || words.at(1).isEmpty() || model->kit().size() >= KitStandardLimit) {
            r.replyError("EXEC_ERROR");
            return;
        }
        CalibrationModel::KitStandard standard;
        standard.type = type;
        standard.name = QString::fromUtf8(words.at(1));
        // Appending leaves existing numbers unchanged, and the new standard's number equals what
        // NUMber? now answers. Fields not set above keep their defaults until a command such as
        // DELAY changes them.
        model->kit().append(standard);
    });
}
