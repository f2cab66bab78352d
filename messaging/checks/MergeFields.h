#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// A message that greets each recipient by name: "{이름}" stands for the
// recipient's name (column A, trimmed) and "{C}" to "{J}" for the text of that
// column in the recipient's row. A brace meant as a brace is written twice,
// "{{" or "}}"; any other "{...}" is a field, and one this program does not
// know is refused before anything is sent.
class TMergeTemplate
{
public:
    // Columns as the sheet counts them: A is 0.
    static constexpr int NameColumn = 0;
    static constexpr int FirstColumn = 2; // C
    static constexpr int LastColumn = 9;  // J

    static TMergeTemplate Parse(const QString& text);

    // The text has fields (not only doubled braces).
    bool HasFields() const { return !m_columns.isEmpty(); }
    // The text is written as it will be sent: no field, no doubled brace.
    bool Plain() const { return m_plain; }
    // Why the text cannot be sent: an unknown field (named) or a lone brace;
    // empty when it can.
    const QString& Error() const { return m_error; }
    // The columns the fields read, each once, in the order first used.
    const QList<int>& Columns() const { return m_columns; }

    // The recipient's own text; `cell` gives the text of a column of the
    // recipient's row (the name column as it stands: it is trimmed here).
    QString Compose(const std::function<QString(int column)>& cell) const;

    // "{이름}", "{C}", ...: the field of a column, as the user writes it.
    static QString FieldName(int column);
    // What the single send says of a field: it has no recipient's row.
    static QString SingleSendText();
    // What a member send says of {C} to {J}: a member has a name, not a row.
    static QString MemberSendText();

    // The recipients' rows as a batch reads them: for each, its row and the
    // text of the template's columns (in Columns() order).
    struct Rows
    {
        QList<int> Columns;
        QList<int> Row;
        QList<QStringList> Cells;
    };
    // What everyone's texts cost, as `body` makes each text into what is sent.
    struct Cost
    {
        int Recipients = 0;
        qint64 Parts = 0;     // the batch's segments, everyone's summed
        int Longest = 0;      // the most parts of one recipient
        int LongestRow = -1;
        int TooLong = 0;      // recipients whose body the gateway refuses as too long
    };
    Cost CostOf(const Rows& rows, const std::function<QString(const QString& text)>& body) const;

private:
    struct Piece
    {
        QString text;    // literal text, when column < 0
        int column = -1; // a field
    };
    QList<Piece> m_pieces;
    QList<int> m_columns;
    QString m_error;
    bool m_plain = true;
};
