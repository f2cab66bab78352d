#pragma once

#include "sheet/formats/SheetFormat.h"

#include <functional>

namespace sheet::formats {

// Comma-separated (.csv) and tab-separated (.txt) text: one sheet, fields quoted
// per RFC 4180. Reading takes UTF-8 with or without a byte-order mark, else
// Korean Windows text, and types each field in the way a user would; writing
// gives UTF-8 with a byte-order mark (which spreadsheet programs need to
// recognise UTF-8) and the cells' text.
class DelimitedTextFormat : public SheetFormat
{
public:
    enum Kind { Csv, Tab };
    explicit DelimitedTextFormat(Kind kind) : m_kind(kind) {}
    QString description() const override;
    QStringList extensions() const override;
    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }
    bool readBytes(const QByteArray &data, BookData &out) override;

    // The active sheet as delimited text (what writing stores, before encoding).
    static QString toText(const Workbook &book, QChar separator);
    // Splits delimited text into rows of fields.
    static void parse(QStringView text, QChar separator,
                      const std::function<bool(int row, int column, QString &&field)> &field);

protected:
    bool writeFile(const Workbook &book, const QString &path) override;

private:
    QChar separator() const { return m_kind == Csv ? u',' : u'\t'; }
    Kind m_kind;
};

// A web page with one table per sheet, the cells as the grid shows them.
class HtmlFormat : public SheetFormat
{
public:
    QString description() const override;
    QStringList extensions() const override;
    bool canRead() const override { return false; }
    bool canWrite() const override { return true; }
    static QByteArray toHtml(const Workbook &book);

protected:
    bool writeFile(const Workbook &book, const QString &path) override;
};

// The XML spreadsheet of 2003: every sheet with values, formulas (R1C1),
// number formats, fonts, column widths and the active sheet.
class Xml2003Format : public SheetFormat
{
public:
    QString description() const override;
    QStringList extensions() const override;
    bool canRead() const override { return false; }
    bool canWrite() const override { return true; }
    static QByteArray toXml(const Workbook &book);

protected:
    bool writeFile(const Workbook &book, const QString &path) override;
};

// One row of delimited text as DelimitedTextFormat writes it: the fields joined
// by the separator, each quoted per RFC 4180 when it holds the separator, a
// quote or a line break, then CR LF. Shared with the row stream writer, whose
// files must not differ from a saved sheet's.
void appendDelimitedRow(QString &out, const QStringList &fields, QChar separator);

// Writes bytes to `path`; false (with the reason set through `fail`) on error.
bool writeBytesTo(const QString &path, const QByteArray &bytes, QString *reason);

} // namespace sheet::formats
