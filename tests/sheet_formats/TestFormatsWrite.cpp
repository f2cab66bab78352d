// Writing: every writable format read back by our readers, .xls by xlrd and
// .xlsx by openpyxl (both independent of this code), safe saving, limits.
#include "sheet/formats/SheetFormat.h"
#include "sheet/formats/TextFormats.h"
#include "sheet/formats/XlsFormat.h"
#include "sheet/model/Workbook.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace sheet;
using namespace sheet::formats;

namespace {

// The recipients' workbook: two sheets, the second one active.
void fill(Workbook &book)
{
    // The checks in the tests below repeat these values and positions, so changing a cell here
    // means changing them there too. The batch lasts until the function returns and covers every
    // edit, including the second sheet.
    Workbook::Batch batch(book);
    book.renameSheet(0, u"명단"_s);
    Sheet *s = book.sheet(0);
    s->setValue(0, 0, Value::text(u"이름"_s));
    s->setValue(0, 1, Value::text(u"전화번호"_s));
    s->setValue(1, 0, Value::text(u"홍길동"_s));
    s->setValue(1, 1, Value::text(u"2145550100"_s));
    // Day 45356 is 2024-03-05, the date the openpyxl test expects to read back.
    s->setValue(1, 2, Value::dateTime(45356));
    s->setValue(1, 3, Value::number(1500));
    // The comma and the quotes make a text file quote this field, and HTML must escape them. The
    // line break and tab in the next row put the same strain on row and field splitting.
    s->setValue(2, 0, Value::text(u"똠방각하, \"대표\""_s));
    s->setValue(2, 1, Value::number(2145550101));
    s->setValue(2, 3, Value::number(2500.5));
    s->setValue(3, 0, Value::text(u"줄\n바꿈\t탭"_s));
    s->setValue(3, 1, Value::boolean(true));
    // This is cell D5, which adds 1500 and 2500.5 to 4000.5. Several tests compare that result to
    // show that values are written along with formulas.
    s->setFormula(4, 3, u"=SUM(D2:D3)"_s);
    s->setFormula(4, 1, u"=A2&\"님\""_s);
    // This yields #DIV/0!, which a workbook must bring back as an error value and a text file as
    // plain text.
    s->setFormula(4, 2, u"=1/0"_s);
    s->setFormula(4, 0, u"=IF(D2>1000,\"많음\",\"적음\")"_s);
    CellFormat bold;
    bold.setBold(true);
    s->setFormat(0, 0, bold);
    s->setColumnWidth(0, 20);
    Sheet *s2 = book.addSheet(u"요약"_s);
    // D2 holds 1500, so this gives 3000. It also makes each format write a reference to another
    // sheet with a Korean name.
    s2->setFormula(0, 0, u"=명단!D2*2"_s);
    s2->setFormula(1, 0, u"=SUM(명단!D2:D3)"_s);
    // F3 stands alone, with nothing else in its row, so a writer or reader that loses count of
    // gaps puts it in the wrong place.
    s2->setValue(2, 5, Value::number(-0.125));
    // The active sheet is deliberately not the first, since index 0 would look right even if the
    // setting were lost.
    book.setActiveSheetIndex(1);
}

QString cellText(const Sheet *s, int row, int column)
{
    const Cell *c = s->findCell(row, column);
    return c ? c->text() : u"<none>"_s;
}

// Runs the system Python (which has xlrd and openpyxl) on a script and returns its JSON.
QJsonDocument python(const QString &script, const QString &file)
{
    // The script gets the file as sys.argv[1] and may take up to 300,000 ms, five minutes. On a
    // timeout or a non-zero exit code its error output is logged and an empty document returned;
    // the callers' comparisons then fail on missing values.
    QProcess p;
    p.start(u"/usr/bin/python3"_s, {u"-c"_s, script, file});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        qWarning("%s", p.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// The script puts each sheet's cells into one flat list, row by row and six columns wide, for at
// most six rows. Each entry is a pair of cell type and value, or null past the end of a row.
// Changing the width here means changing the index calculation in xlsReadByXlrd.
const QString XlrdScript = uR"(
import sys, json, xlrd
b = xlrd.open_workbook(sys.argv[1])
out = {"sheets": [], "active": [s.name for s in b.sheets() if s.sheet_visible][0] if False else None}
for s in b.sheets():
    out["sheets"].append({"name": s.name, "rows": s.nrows,
        "cells": [[s.cell_type(r, c), s.cell_value(r, c)] if c < s.row_len(r) else None
                  for r in range(min(s.nrows, 6)) for c in range(6)]})
print(json.dumps(out))
)"_s;

// The file is loaded twice because openpyxl gives either formulas or, with data_only, the results
// stored beside them. Every value is turned into a string, so the test compares text such as
// "4000.5". Cells form a list of rows here, five rows by four columns.
const QString OpenpyxlScript = uR"(
import sys, json, openpyxl
def dump(wb):
    return [{"name": ws.title, "cells": [[None if c is None else str(c) for c in row] for row in ws.iter_rows(min_row=1, max_row=5, max_col=4, values_only=True)]} for ws in wb.worksheets]
f = openpyxl.load_workbook(sys.argv[1])
v = openpyxl.load_workbook(sys.argv[1], data_only=True)
print(json.dumps({"formulas": dump(f), "values": dump(v), "active": f.active.title}))
)"_s;

} // namespace

// Each test that saves does so in its own QTemporaryDir, which is deleted with its contents when
// the test returns. The tests therefore share no files and can run in any order.
class TestFormatsWrite : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void xlsReadByXlrd();
    void xlsxReadByOpenpyxl();
    void largeStringTable();
    void xlsBeyondSevenMegabytes();
    void xlsLimitsKeepTheOldFile();
    void saveErrors();
    void fullDiskLeavesTheOldFileWhole_data();
    void fullDiskLeavesTheOldFileWhole();
    void registry();
    void webPageAndXml();
};

void TestFormatsWrite::roundTrip_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("workbook"); // keeps sheets, formulas and formats
    for (const char *e : {"xls", "xlt", "xlsx", "xltx"})
        QTest::newRow(e) << QString::fromLatin1(e) << true;
    QTest::newRow("csv") << u"csv"_s << false;
    QTest::newRow("txt") << u"txt"_s << false;
}

void TestFormatsWrite::roundTrip()
{
    QFETCH(QString, ext);
    QFETCH(bool, workbook);
    QTemporaryDir dir;
    Workbook book;
    fill(book);
    if (!workbook)
        book.setActiveSheetIndex(0); // text files hold the active sheet
    const QString path = dir.filePath(u"out."_s + ext);
    QString error;
    QVERIFY2(FormatRegistry::save(book, path, &error), qPrintable(error));
    Workbook back;
    QVERIFY2(FormatRegistry::load(path, back, &error), qPrintable(error));
    // A text file is read back through the active sheet, as the name of the original sheet is not
    // expected to survive in it.
    const Sheet *s = workbook ? back.sheetByName(u"명단") : back.activeSheet();
    QVERIFY(s);
    const Sheet *orig = book.sheet(0);
    for (int r = 0; r <= orig->lastRowIndex(); ++r)
        for (int c = 0; c <= orig->lastColumnIndex(); ++c)
            if (workbook || !orig->findCell(r, c) || !orig->findCell(r, c)->value().isError())
                QCOMPARE(cellText(s, r, c), cellText(orig, r, c));
    // Digits keep their exact text; a workbook also keeps them as text, a text
    // file types them as a user would (a number showing the same digits).
    QCOMPARE(s->findCell(1, 1)->kind(), workbook ? ValueKind::Text : ValueKind::Number);
    QCOMPARE(s->findCell(1, 2)->kind(), ValueKind::DateTime);
    if (!workbook) {
        QVERIFY(s->findCell(4, 3)->value() == Value::number(4000.5)); // results, not formulas
        QCOMPARE(s->findCell(4, 2)->text(), u"#DIV/0!"_s);               // an error comes back as its text
        return;
    }
    QCOMPARE(back.sheetCount(), 2);
    QCOMPARE(back.activeSheet()->name(), u"요약"_s);
    QCOMPARE(s->findCell(4, 3)->formulaText(), u"=SUM(D2:D3)"_s);
    QCOMPARE(s->findCell(4, 1)->formulaText(), u"=A2&\"님\""_s);
    QCOMPARE(s->findCell(4, 2)->value().errorCode(), ErrorCode::Div0);
    QVERIFY(s->findCell(0, 0)->format().bold());
    // The width may shift slightly when converted to a file's own units and back, so a difference
    // below half a unit is accepted.
    QVERIFY(qAbs(s->columnWidth(0) - 20) < 0.5);
    const Sheet *s2 = back.sheetByName(u"요약");
    QCOMPARE(s2->findCell(0, 0)->formulaText(), u"=명단!D2*2"_s);
    QCOMPARE(cellText(s2, 1, 0), u"4000.5"_s);
    QCOMPARE(cellText(s2, 2, 5), u"-0.125"_s);
}

void TestFormatsWrite::xlsReadByXlrd()
{
    QTemporaryDir dir;
    Workbook book;
    fill(book);
    const QString path = dir.filePath(u"명단.xls"_s);
    QString error;
    QVERIFY2(FormatRegistry::save(book, path, &error), qPrintable(error));
    const QJsonObject doc = python(XlrdScript, path).object();
    const QJsonArray sheets = doc[u"sheets"].toArray();
    QCOMPARE(sheets.size(), 2);
    QCOMPARE(sheets[0][u"name"].toString(), u"명단"_s);
    const QJsonArray cells = sheets[0][u"cells"].toArray();
    // Cell (r, c) is entry r * 6 + c of the flat list, so D5 at (4, 3) is entry 27. Element 0 of
    // the pair is the type and element 1 the value.
    auto at = [&](int r, int c) { return cells[r * 6 + c].toArray(); };
    // xlrd cell types: 1 text, 2 number, 3 date, 4 boolean, 5 error.
    QCOMPARE(at(1, 0)[1].toString(), u"홍길동"_s);
    QCOMPARE(at(1, 1)[1].toString(), u"2145550100"_s);
    QCOMPARE(at(1, 2)[0].toInt(), 3);
    // xlrd hands dates over as plain day numbers. The type checked just before is what proves that
    // the cell carries a date format.
    QCOMPARE(at(1, 2)[1].toDouble(), 45356.0);
    QCOMPARE(at(2, 1)[1].toDouble(), 2145550101.0);
    QCOMPARE(at(2, 0)[1].toString(), u"똠방각하, \"대표\""_s);
    QCOMPARE(at(3, 0)[1].toString(), u"줄\n바꿈\t탭"_s);
    QCOMPARE(at(3, 1)[0].toInt(), 4);
    QCOMPARE(at(4, 3)[1].toDouble(), 4000.5);          // formula results are stored
    QCOMPARE(at(4, 1)[1].toString(), u"홍길동님"_s);
    QCOMPARE(at(4, 0)[1].toString(), u"많음"_s);
    QCOMPARE(at(4, 2)[0].toInt(), 5);
    // The first cell of the second sheet is 명단!D2*2, so 1500 must have been stored as the result
    // 3000.
    QCOMPARE(sheets[1][u"cells"].toArray()[0].toArray()[1].toDouble(), 3000.0);
}

void TestFormatsWrite::xlsxReadByOpenpyxl()
{
    QTemporaryDir dir;
    Workbook book;
    fill(book);
    const QString path = dir.filePath(u"out.xlsx"_s);
    QString error;
    QVERIFY2(FormatRegistry::save(book, path, &error), qPrintable(error));
    const QJsonObject doc = python(OpenpyxlScript, path).object();
    QCOMPARE(doc[u"active"].toString(), u"요약"_s);
    // Sheet 0 is taken from both dumps: f holds formulas as written, v the stored results. Both
    // are indexed by row and then column from zero, so f[4][3] is D5.
    const QJsonArray f = doc[u"formulas"].toArray()[0][u"cells"].toArray();
    const QJsonArray v = doc[u"values"].toArray()[0][u"cells"].toArray();
    QCOMPARE(f[1].toArray()[0].toString(), u"홍길동"_s);
    QCOMPARE(f[1].toArray()[1].toString(), u"2145550100"_s);
    // openpyxl returns a date cell as a datetime, whose string form includes midnight. A cell that
    // lost its date format would give "45356" instead.
    QCOMPARE(f[1].toArray()[2].toString(), u"2024-03-05 00:00:00"_s);
    QCOMPARE(f[2].toArray()[1].toString(), u"2145550101"_s);
    QCOMPARE(f[4].toArray()[3].toString(), u"=SUM(D2:D3)"_s);
    QCOMPARE(v[4].toArray()[3].toString(), u"4000.5"_s);
    QCOMPARE(v[4].toArray()[1].toString(), u"홍길동님"_s);
    QCOMPARE(doc[u"values"].toArray()[1][u"cells"].toArray()[0].toArray()[0].toString(), u"3000"_s);
}

void TestFormatsWrite::largeStringTable()
{
    // Enough distinct strings that the table runs over many CONTINUE records,
    // with one long string broken across a record boundary.
    QTemporaryDir dir;
    Workbook book;
    Sheet *s = book.activeSheet();
    {
        Workbook::Batch batch(book);
        // The running number makes each string different, so none can share a table entry. Every
        // odd row also ends in abc, which varies the lengths and so where strings meet a record
        // boundary.
        for (int i = 0; i < 3000; ++i)
            s->setValue(i, 0, Value::text(u"수신자"_s + QString::number(i) + (i % 2 ? u"abc"_s : QString())));
        QString longText;
        // Every third character is an x and the others are Hangul, so the string needs two bytes
        // per character. Its 9000 characters take 18,000 bytes, while an .xls record holds at most
        // 8224, so it must be split more than once.
        for (int i = 0; i < 9000; ++i)
            longText += QChar(i % 3 ? u'가' + (i % 50) : u'x');
        s->setValue(1500, 1, Value::text(longText));
        s->setValue(2999, 1, Value::text(u"끝"_s));
    }
    const QString path = dir.filePath(u"big.xls"_s);
    QString error;
    QVERIFY2(FormatRegistry::save(book, path, &error), qPrintable(error));
    Workbook back;
    QVERIFY2(FormatRegistry::load(path, back, &error), qPrintable(error));
    // The rows sampled are the first two, the two up to the long string's row and the last two. An
    // error in continuing the table would shift or garble the later ones.
    for (int r : {0, 1, 1499, 1500, 2998, 2999})
        QCOMPARE(cellText(back.activeSheet(), r, 0), cellText(s, r, 0));
    QCOMPARE(cellText(back.activeSheet(), 1500, 1), cellText(s, 1500, 1));
    QCOMPARE(cellText(back.activeSheet(), 2999, 1), u"끝"_s);
    // xlrd reads the same file as well, since a mistake shared by our writer and reader would
    // cancel out in the round trip above.
    const QString script = uR"(
import sys, json, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(json.dumps([s.cell_value(1500, 1), s.cell_value(2999, 0), s.cell_value(2999, 1)]))
)"_s;
    const QJsonArray x = python(script, path).array();
    QCOMPARE(x[0].toString(), cellText(s, 1500, 1));
    QCOMPARE(x[1].toString(), cellText(s, 2999, 0));
    QCOMPARE(x[2].toString(), u"끝"_s);
}

void TestFormatsWrite::xlsBeyondSevenMegabytes()
{
    // Past 109 allocation sectors the container needs its extra index sectors.
    QTemporaryDir dir;
    Workbook book;
    Sheet *s = book.activeSheet();
    {
        // The values r * 8 + c run from 0 to 524,287 without repeating, so a cell stored in the
        // wrong place shows up as a wrong number.
        Workbook::Batch batch(book);
        for (int r = 0; r < XlsFormat::MaxRows; ++r)
            for (int c = 0; c < 8; ++c)
                s->setValue(r, c, Value::number(r * 8 + c));
    }
    const QString path = dir.filePath(u"large.xls"_s);
    QString error;
    QVERIFY2(FormatRegistry::save(book, path, &error), qPrintable(error));
    // An allocation sector of 512 bytes lists 128 sectors, so 109 of them cover 109 * 128 * 512 =
    // 7,143,424 bytes. The size demanded here, 7,340,032 bytes, is above that and proves the extra
    // index sectors are in use.
    QVERIFY(QFileInfo(path).size() > 7 * 1024 * 1024);
    Workbook back;
    QVERIFY2(FormatRegistry::load(path, back, &error), qPrintable(error));
    QCOMPARE(back.activeSheet()->lastRowIndex(), XlsFormat::MaxRows - 1);
    QCOMPARE(cellText(back.activeSheet(), 65535, 7), QString::number(65535 * 8 + 7));
    // The last cell and one from the middle are read, as damage to the sector chain may affect
    // only part of the file. The expected values are 524,287 and 320,003.
    const QString script = uR"(
import sys, json, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(json.dumps([s.nrows, s.cell_value(65535, 7), s.cell_value(40000, 3)]))
)"_s;
    const QJsonArray x = python(script, path).array();
    QCOMPARE(x[0].toInt(), 65536);
    QCOMPARE(x[1].toDouble(), 65535.0 * 8 + 7);
    QCOMPARE(x[2].toDouble(), 40000.0 * 8 + 3);
}

void TestFormatsWrite::xlsLimitsKeepTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"keep.xls"_s);
    {
        // The inner braces close the file, and so flush its contents, before the saves below try
        // to replace it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }
    struct Case { int row; int column; };
    // Indexes count from zero, so a row equal to MaxRows is the first one that does not fit:
    // 65,536, where the last valid row is 65,535. The second case does the same for columns.
    for (const Case c : {Case{XlsFormat::MaxRows, 0}, Case{0, XlsFormat::MaxColumns}}) {
        Workbook book;
        book.activeSheet()->setValue(c.row, c.column, Value::number(1));
        QString error;
        QVERIFY(!FormatRegistry::save(book, path, &error));
        QVERIFY2(error.contains(u"keep.xls") && error.contains(u"65,536 rows and 256 columns"), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old contents"));
        // Hidden files are listed as well, so a leftover temporary file whose name starts with a
        // dot would also be caught.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"keep.xls"_s});
    }
}

void TestFormatsWrite::saveErrors()
{
    QTemporaryDir dir;
    Workbook book;
    QString error;
    // A save must not create missing folders; it fails with a message naming both the file and the
    // cause.
    QVERIFY(!FormatRegistry::save(book, dir.filePath(u"no/such/folder/a.xls"_s), &error));
    QVERIFY2(error.contains(u"a.xls") && error.contains(u"folder does not exist"), qPrintable(error));
    QVERIFY(!FormatRegistry::save(book, dir.filePath(u"a.ods"_s), &error)); // read only
    QVERIFY2(error.contains(u"cannot be saved"), qPrintable(error));
    // Here the path is the directory itself, which must be refused as a target.
    QVERIFY(!FormatRegistry::save(book, dir.path(), &error));
    // Replacing an existing file succeeds and leaves no temporary file behind.
    const QString path = dir.filePath(u"a.xlsx"_s);
    QVERIFY(FormatRegistry::save(book, path, &error));
    book.activeSheet()->setValue(0, 0, Value::text(u"새 값"_s));
    QVERIFY(FormatRegistry::save(book, path, &error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.xlsx"_s});
    Workbook back;
    QVERIFY(FormatRegistry::load(path, back, &error));
    QCOMPARE(cellText(back.activeSheet(), 0, 0), u"새 값"_s);
}

void TestFormatsWrite::registry()
{
    // The list starts with one combined filter, followed by one filter for each readable
    // extension. That is why its size must be one more than the number of extensions.
    const QStringList open = FormatRegistry::openFilters();
    QVERIFY(open.first().startsWith(u"All Supported ("));
    for (const char *e : {"*.xls", "*.xlsx", "*.xlt", "*.xltx", "*.ods", "*.csv"})
        QVERIFY2(open.first().contains(QString::fromLatin1(e)), e);
    QCOMPARE(open.size(), FormatRegistry::readableExtensions().size() + 1);
    const QStringList save = FormatRegistry::saveFilters();
    // Order matters in this list: .xls must come first. The combined "All" entry must not appear,
    // because a save needs one definite format.
    QVERIFY(save.first().endsWith(u"(*.xls)"));
    for (const QString &f : save)
        QVERIFY(!f.startsWith(u"All"));
    // The extensions are turned to upper case to show that matching ignores case, as in "a.XLS".
    // The second argument asks for a format that can write, which is why .ods is found below with
    // false but not with true.
    for (const char *e : {"xls", "xlt", "xlsx", "xltx", "csv", "txt", "html", "htm", "xml"})
        QVERIFY2(FormatRegistry::forPath(u"a."_s + QString::fromLatin1(e).toUpper(), true), e);
    QVERIFY(!FormatRegistry::forPath(u"a.ods"_s, true));
    QVERIFY(FormatRegistry::forPath(u"a.ods"_s, false));
    QVERIFY(!FormatRegistry::forPath(u"noextension"_s, false));
}

void TestFormatsWrite::webPageAndXml()
{
    Workbook book;
    fill(book);
    const QString html = QString::fromUtf8(HtmlFormat::toHtml(book));
    QVERIFY(html.contains(u"<meta charset=\"utf-8\">"));
    QVERIFY(html.contains(u"똠방각하, &quot;대표&quot;"));
    // A line break within a cell has to become a br element, since HTML would show a bare newline
    // as a space.
    QVERIFY(html.contains(u"줄<br>바꿈"));
    QCOMPARE(html.count(u"<table>"_s), 2);

    const QByteArray xml = Xml2003Format::toXml(book);
    QXmlStreamReader r(xml);
    QStringList formulas, sheets;
    QString active;
    // The loop also ends when the XML is malformed, because atEnd() turns true on an error. The
    // hasError() check after it is needed to tell the two cases apart.
    while (!r.atEnd()) {
        r.readNext();
        // Attributes are looked up by namespace address rather than by prefix, so the writer may
        // choose any prefix for them.
        if (r.isStartElement() && r.name() == u"Cell" && r.attributes().hasAttribute(u"urn:schemas-microsoft-com:office:spreadsheet"_s, u"Formula"_s))
            formulas << r.attributes().value(u"urn:schemas-microsoft-com:office:spreadsheet"_s, u"Formula"_s).toString();
        if (r.isStartElement() && r.name() == u"Worksheet")
            sheets << r.attributes().value(u"urn:schemas-microsoft-com:office:spreadsheet"_s, u"Name"_s).toString();
        if (r.isStartElement() && r.name() == u"ActiveSheet")
            active = r.readElementText();
    }
    QVERIFY2(!r.hasError(), qPrintable(r.errorString()));
    QCOMPARE(sheets, (QStringList{u"명단"_s, u"요약"_s}));
    // The active sheet is written as an index counted from zero, so "1" is the second sheet.
    QCOMPARE(active, u"1"_s);
    // References are written relative to the cell holding the formula. Seen from D5, D2 is three
    // rows up and D3 two rows up in the same column, giving R[-3]C:R[-2]C.
    QVERIFY2(formulas.contains(u"=SUM(R[-3]C:R[-2]C)"_s), qPrintable(formulas.join(u' ')));
    // Seen from A1, D2 is one row down and three columns to the right. The absolute and the
    // relative spelling are both accepted.
    QVERIFY(formulas.contains(u"=명단!R2C4*2"_s) || formulas.contains(u"=명단!R[1]C[3]*2"_s));
}

void TestFormatsWrite::fullDiskLeavesTheOldFileWhole_data()
{
    QTest::addColumn<QString>("extension");
    QTest::newRow("xlsx") << u"xlsx"_s;
    QTest::newRow("xls") << u"xls"_s;
    QTest::newRow("csv") << u"csv"_s;
}

// A save onto a disk that fills up half-way, in a child process whose file
// size is limited (the write then fails as on a full disk): the save says it
// failed, the file saved before is still whole, and nothing else is left.
void TestFormatsWrite::fullDiskLeavesTheOldFileWhole()
{
    QFETCH(QString, extension);
    // The path of the converter is compiled in through the MEROLIN_SHEETCONV macro, so that
    // program has to be built before this test runs.
    const QString tool = QStringLiteral(MEROLIN_SHEETCONV);
    QVERIFY2(QFile::exists(tool), qPrintable(tool));
    QTemporaryDir dir;
    const QString source = dir.filePath(u"source.csv"_s);
    {
        QFile csv(source);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // The varied numbers keep the output large even when it is compressed, so that it runs
        // into the size limit. The product i * 104729 peaks at 2,094,475,271, just within an int;
        // it would overflow from i = 20,506, so raising the row count needs a wider type.
        for (int i = 0; i < 20000; ++i)
            csv.write(u"수신자%1,214%2,%3\n"_s.arg(i).arg(5550000 + i * 7919 % 4000000).arg(i * 104729).toUtf8());
    }
    const QString target = dir.filePath(u"list."_s + extension);
    const QByteArray before = "saved before\n";
    {
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(before);
    }
    QProcess child;
    // The modifier runs in the child between fork and exec, so the limit never touches the test
    // process itself. An ignored signal stays ignored across exec, which is why the converter sees
    // a failed write rather than being killed.
    child.setChildProcessModifier([] {
        // Past the limit a write fails with EFBIG instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 65,536 bytes for each file written. Reading is not affected, so the larger
        // source file can still be loaded in full.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    child.start(tool, {source, target});
    QVERIFY(child.waitForFinished(60000));
    // A crash would also leave the old file alone, so a normal exit is demanded first. Only then
    // does the exit code mean that the converter noticed the failure and reported it.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() != 0, child.readAllStandardError().constData());
    QFile old(target);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), before);
    // entryList sorts by name, so "list" comes before "source.csv" whatever the extension. The
    // exact list also rules out a partly written temporary file, hidden or not.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{u"list."_s + extension, u"source.csv"_s}));
}

// No window is created by these tests, so a QCoreApplication is enough and the child processes and
// timeouts work without a display.
QTEST_GUILESS_MAIN(TestFormatsWrite)
#include "TestFormatsWrite.moc"
