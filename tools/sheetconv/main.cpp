// sheetconv IN OUT          converts by extension (formulas recalculated on load)
// sheetconv --cells IN      prints the active sheet's cells: row, column, cell text
// sheetconv --formulas IN   prints the active sheet's formulas: row, column, formula text
#include "sheet/formats/SheetFormat.h"
#include "sheet/model/Workbook.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QString escaped(QString s)
{
    s.replace(u"\\"_s, u"\\\\"_s);
    s.replace(u"\t"_s, u"\\t"_s);
    s.replace(u"\r\n"_s, u"\\n"_s);
    s.replace(u"\n"_s, u"\\n"_s);
    s.replace(u"\r"_s, u"\\n"_s);
    return s;
}

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
}

int usage()
{
    print(stderr, u"usage: sheetconv IN OUT | --cells IN | --formulas IN\n"_s);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2)
        return usage();
    const bool cells = args[0] == u"--cells";
    const bool formulas = args[0] == u"--formulas";
    if (args[0].startsWith(u"--") && !cells && !formulas)
        return usage();
    sheet::Workbook book;
    QString error;
    if (!sheet::formats::FormatRegistry::load(cells || formulas ? args[1] : args[0], book, &error)) {
        print(stderr, error + u'\n');
        return 1;
    }
    if (!cells && !formulas) {
        if (!sheet::formats::FormatRegistry::save(book, args[1], &error)) {
            print(stderr, error + u'\n');
            return 1;
        }
        return 0;
    }
    QString out;
    for (const sheet::Row &row : book.activeSheet()->rows()) {
        for (const sheet::Cell &cell : row.cells()) {
            if (formulas && !cell.hasFormula())
                continue;
            out += QString::number(row.index()) + u'\t' + QString::number(cell.column()) + u'\t'
                + escaped(formulas ? cell.formulaText() : cell.text()) + u'\n';
        }
        if (out.size() > 1 << 20) {
            print(stdout, out);
            out.clear();
        }
    }
    print(stdout, out);
    return 0;
}
