#include "messaging/checks/RecipientCheck.h"

#include "messaging/checks/MergeFields.h"
#include "messaging/checks/RecipientRule.h"
#include "messaging/checks/UsNumbers.h"
#include "messaging/gateway/PhoneNumbers.h"
#include "sheet/model/Workbook.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

QList<TSheetRow> TRecipientCheck::Snapshot(const sheet::Workbook& workbook, const QList<int>& fieldColumns)
{
    const sheet::Sheet* sheet = workbook.activeSheet();
    QList<TSheetRow> rows;
    rows.reserve(sheet->rowCount());
    for (const sheet::Row& row : sheet->rows()) {
        const sheet::Cell* cell = row.findCell(1);
        rows.append({row.index(), cell ? std::optional<QString>(cell->text()) : std::nullopt, {}});
        if (fieldColumns.isEmpty() || !cell || !RecipientRule::IsRecipientNumber(cell->text()))
            continue;
        QStringList& fields = rows.last().Fields;
        for (const int column : fieldColumns) {
            const sheet::Cell* field = row.findCell(column);
            // As the sheet shows it, as the message will have it.
            fields << (field ? field->displayText() : QString());
        }
    }
    return rows;
}


TRecipientCheck TRecipientCheck::Of(const QList<TSheetRow>& rows, const QHash<QString, TBlockedNumber>& leftOut,
                                    const QDateTime& utcNow, const QList<int>& fieldColumns)
{
    TRecipientCheck check;
    QHash<QString, int> firstOf; // a phone's first row (an index into rows), by its digits
    firstOf.reserve(rows.size());
    QHash<QString, int> duplicateAt;
    QHash<QString, int> inZone;
    for (int i = 0; i < rows.size(); ++i) {
        const TSheetRow& r = rows.at(i);
        if (!RecipientRule::IsRecipientNumber(r.Number)) {
            check.Skipped.append({r.Row, r.Number.value_or(QString()),
                                  !r.Number || r.Number->isEmpty() ? u"B열이 비어 있습니다"_s
                                                                   : u"8자 이하입니다"_s,
                                  QString()});
            continue;
        }
        const QString& number = *r.Number;
        ++check.Recipients;
        // The row's own text will have a gap where a field reads an empty cell.
        QStringList empty;
        for (qsizetype f = 0; f < r.Fields.size() && f < fieldColumns.size(); ++f)
            if (r.Fields.at(f).trimmed().isEmpty())
                empty << TMergeTemplate::FieldName(fieldColumns.at(f));
        if (!empty.isEmpty())
            check.EmptyFields.append({r.Row, number, u"%1이(가) 비어 있습니다"_s.arg(empty.join(u", "_s)), QString()});
        const TNumberInfo info = UsNumbers::Check(number);
        if (!RecipientRule::NumberTailReads(number))
            check.BadTails.append(
                {r.Row, number, u"끝 네 자리 '%1'이(가) 숫자가 아니어서 발송이 멈춥니다"_s.arg(number.right(4)), info.Place});
        if (info.verdict == TNumberInfo::Verdict::Invalid)
            check.NotUsNumbers.append({r.Row, number, info.Reason, info.Place});
        else if (info.verdict == TNumberInfo::Verdict::Warning)
            check.Warnings.append({r.Row, number, info.Reason, info.Place});
        if (info.Zone.isEmpty())
            ++check.NoZone;
        else
            ++inZone[info.Zone];
        if (!leftOut.isEmpty()) {
            if (const auto it = leftOut.constFind(PhoneNumbers::Key(number)); it != leftOut.cend())
                (it->NeverOverridden() ? check.OptedOut : check.NeverDelivers)
                    .append({r.Row, number, it->ReasonText(), info.Place});
        }
        // The same phone however it is written: by its digits where it has only digits.
        const QString key = PhoneNumbers::Digits(number).value_or(number);
        const auto first = firstOf.constFind(key);
        if (first == firstOf.cend()) {
            firstOf.insert(key, i);
            continue;
        }
        auto at = duplicateAt.find(key);
        if (at == duplicateAt.end()) {
            // Named as its first row holds it.
            at = duplicateAt.insert(key, int(check.Duplicates.size()));
            check.Duplicates.append({*rows.at(*first).Number, {rows.at(*first).Row}, info.Place});
        }
        check.Duplicates[*at].Rows.append(r.Row);
    }
    for (auto z = inZone.cbegin(); z != inZone.cend(); ++z)
        check.Zones.append({z.key(), UsNumbers::ZoneName(z.key()), z.value(), QuietHours::LocalTime(z.key(), utcNow),
                            QuietHours::Quiet(z.key(), utcNow)});
    std::sort(check.Zones.begin(), check.Zones.end(), [](const TZoneGroup& a, const TZoneGroup& b) {
        const int ao = UsNumbers::ZoneOrder(a.Zone), bo = UsNumbers::ZoneOrder(b.Zone);
        return ao != bo ? ao < bo : a.Zone < b.Zone;
    });
    return check;
}
