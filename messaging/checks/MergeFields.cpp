#include "messaging/checks/MergeFields.h"

#include "messaging/gateway/MessageLength.h"

using namespace Qt::StringLiterals;

namespace {
const QString kName = u"이름"_s;

QString known() { return u"{이름}, {C}~{J}"_s; }
} // namespace

QString TMergeTemplate::FieldName(int column)
{
    return u"{"_s + (column == NameColumn ? kName : QString(QChar(u'A' + column))) + u"}"_s;
}

QString TMergeTemplate::SingleSendText()
{
    return u"수신번호 한 곳으로 보내는 메시지에는 받는 사람의 행이 없어 %1 같은 필드를 쓸 수 없습니다. 필드를 지우거나, "
           u"중괄호를 글자로 쓰려면 {{ 또는 }}처럼 두 번 쓰세요."_s.arg(FieldName(NameColumn));
}

QString TMergeTemplate::MemberSendText()
{
    return u"회원에게 보내는 메시지에는 %1 필드만 쓸 수 있습니다. {C}~{J}는 엑셀 시트의 행에서 읽으므로 \"From Excel File\"에서 "
           u"보낼 때 쓰세요. 중괄호를 글자로 쓰려면 {{ 또는 }}처럼 두 번 쓰세요."_s.arg(FieldName(NameColumn));
}

TMergeTemplate TMergeTemplate::Parse(const QString& text)
{
    TMergeTemplate t;
    QString literal;
    const auto flush = [&] {
        if (!literal.isEmpty())
            t.m_pieces.append({literal, -1});
        literal.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'}') {
            t.m_plain = false;
            if (i + 1 < text.size() && text.at(i + 1) == u'}') {
                literal += c;
                ++i;
            } else if (t.m_error.isEmpty()) {
                t.m_error = u"메시지에 짝이 없는 }가 있습니다. 중괄호를 글자로 쓰려면 }}처럼 두 번 쓰세요."_s;
            }
            continue;
        }
        if (c != u'{') {
            literal += c;
            continue;
        }
        t.m_plain = false;
        if (i + 1 < text.size() && text.at(i + 1) == u'{') {
            literal += c;
            ++i;
            continue;
        }
        const qsizetype close = text.indexOf(u'}', i + 1);
        if (close < 0) {
            if (t.m_error.isEmpty())
                t.m_error = u"메시지에 닫히지 않은 {가 있습니다. 필드는 %1처럼 쓰고, 중괄호를 글자로 쓰려면 {{처럼 두 번 "
                            u"쓰세요."_s.arg(FieldName(NameColumn));
            literal += text.mid(i);
            break;
        }
        const QString name = text.mid(i + 1, close - i - 1);
        int column = -1;
        if (name == kName)
            column = NameColumn;
        else if (name.size() == 1 && name.at(0).toUpper() >= u'C' && name.at(0).toUpper() <= u'J')
            column = name.at(0).toUpper().unicode() - u'A';
        if (column < 0) {
            if (t.m_error.isEmpty())
                t.m_error = u"메시지의 {%1}은(는) 알 수 없는 필드입니다. 쓸 수 있는 필드는 %2입니다. 중괄호를 글자로 쓰려면 "
                            u"{{, }}처럼 두 번 쓰세요."_s.arg(name, known());
            literal += text.mid(i, close - i + 1);
        } else {
            flush();
            t.m_pieces.append({QString(), column});
            if (!t.m_columns.contains(column))
                t.m_columns.append(column);
        }
        i = close;
    }
    flush();
    return t;
}

QString TMergeTemplate::Compose(const std::function<QString(int column)>& cell) const
{
    QString out;
    for (const Piece& p : m_pieces) {
        if (p.column < 0)
            out += p.text;
        else
            out += p.column == NameColumn ? cell(p.column).trimmed() : cell(p.column);
    }
    return out;
}

TMergeTemplate::Cost TMergeTemplate::CostOf(const Rows& rows,
                                            const std::function<QString(const QString& text)>& body) const
{
    Cost cost;
    cost.Recipients = int(rows.Row.size());
    for (qsizetype i = 0; i < rows.Row.size(); ++i) {
        const QStringList& cells = rows.Cells.at(i);
        const QString text = Compose([&](int column) { return cells.value(rows.Columns.indexOf(column)); });
        const TMessageLength length = TMessageLength::of(body(text));
        cost.Parts += length.parts;
        cost.TooLong += length.tooLong();
        if (length.parts > cost.Longest) {
            cost.Longest = length.parts;
            cost.LongestRow = rows.Row.at(i);
        }
    }
    return cost;
}
