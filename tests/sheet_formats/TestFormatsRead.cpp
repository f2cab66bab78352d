// Reading files that other programs wrote: openpyxl, xlwt, LibreOffice,
// libxlsxwriter's constant-memory mode, hand-made packages and text files.
#include "sheet/formats/OdsFormat.h"
#include "sheet/formats/SheetFormat.h"
#include "sheet/formats/TextFormats.h"
#include "sheet/formula/Formula.h"
#include "sheet/model/Workbook.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace sheet;
using namespace sheet::formats;

namespace {
// The fixtures are found through the MEROLIN_SOURCE_DIR environment variable, which must hold the
// root of the source tree. When it is unset the prefix is empty, the path starts at "/tests", and
// no fixture is found.
QString dataPath(const QString &name)
{
    return qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/tests/sheet_formats/data/"_s + name;
}

// Loads a fixture; fails the test with the reader's message.
bool load(const QString &name, Workbook &book)
{
    // The reader's message is only logged here. The test stops because its caller wraps the call
    // in QVERIFY, so the result must be checked at each call.
    QString error;
    const bool ok = FormatRegistry::load(dataPath(name), book, &error);
    if (!ok)
        qWarning("%s", qPrintable(error));
    return ok;
}

QString textAt(const Sheet *s, int row, int column)
{
    const Cell *c = s->findCell(row, column);
    return c ? c->text() : u"<none>"_s;
}
} // namespace

// Each slot ending in _data builds a table, and Qt Test runs the slot of the same name once per
// row of it. QFETCH looks columns up by name, so the names must agree in both places. The tests
// share no workbook: each run makes its own.
class TestFormatsRead : public QObject
{
    Q_OBJECT
private slots:
    void recipientWorkbooks_data();
    void recipientWorkbooks();
    void sharedFormulasAndStrings();
    void delimitedText_data();
    void delimitedText();
    void delimitedFields_data();
    void delimitedFields();
    void unreadableFiles_data();
    void unreadableFiles();
    void odfFormulaSyntax_data();
    void odfFormulaSyntax();
};

void TestFormatsRead::recipientWorkbooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("full");           // holds every row and the second sheet
    QTest::addColumn<QString>("activeSheet");
    QTest::newRow("openpyxl") << u"openpyxl.xlsx"_s << true << u"Sheet2"_s;
    QTest::newRow("xlwt") << u"xlwt.xls"_s << true << u"명단"_s;
    QTest::newRow("libreoffice xlsx") << u"libreoffice.xlsx"_s << true << u"Sheet2"_s;
    QTest::newRow("libreoffice xls") << u"libreoffice.xls"_s << true << u"Sheet2"_s;
    QTest::newRow("libreoffice ods") << u"libreoffice.ods"_s << true << u"명단"_s; // headless conversion stores no view
    // With full set to false the test stops after the checks on the first sheet's common cells, so
    // this file needs no second sheet.
    QTest::newRow("constant-memory xlsx") << u"constmem.xlsx"_s << false << u"명단"_s;
}

void TestFormatsRead::recipientWorkbooks()
{
    QFETCH(QString, file);
    QFETCH(bool, full);
    QFETCH(QString, activeSheet);
    Workbook book;
    QVERIFY(load(file, book));
    const Sheet *s = book.sheetByName(u"명단");
    QVERIFY(s);
    QCOMPARE(book.activeSheet()->name(), activeSheet);
    // Korean names, the telephone number as text and as a number, a date, amounts.
    QCOMPARE(textAt(s, 0, 0), u"이름"_s);
    QCOMPARE(textAt(s, 1, 0), u"홍길동"_s);
    QCOMPARE(textAt(s, 1, 1), u"2145550100"_s);
    // Both telephone numbers read as plain digits, so their text alone cannot show a wrong type.
    // The kind is what tells the text in B2 from the number in B3.
    QCOMPARE(s->findCell(1, 1)->kind(), ValueKind::Text);
    QCOMPARE(textAt(s, 2, 1), u"2145550101"_s);
    QCOMPARE(s->findCell(2, 1)->kind(), ValueKind::Number);
    QCOMPARE(s->findCell(1, 2)->kind(), ValueKind::DateTime);
    QCOMPARE(textAt(s, 1, 2), u"2024-03-05"_s);
    QCOMPARE(textAt(s, 2, 3), u"2500.5"_s);
    // Rows and columns count from zero, so (4, 3) is D5. Its result, 4000.5, includes the 2500.5
    // checked in D3 above.
    QCOMPARE(s->findCell(4, 3)->formulaText(), u"=SUM(D2:D3)"_s);
    QCOMPARE(textAt(s, 4, 3), u"4000.5"_s);
    if (!full)
        return;
    QCOMPARE(textAt(s, 3, 0), u"똠방각하"_s);
    QCOMPARE(textAt(s, 3, 1), u"010-1234-5678"_s);
    QVERIFY(!s->findCell(3, 2)); // nothing there, nothing made
    QCOMPARE(s->findCell(4, 1)->formulaText(), u"=A2&\"님\""_s);
    QCOMPARE(textAt(s, 4, 1), u"홍길동님"_s);
    QCOMPARE(textAt(s, 4, 2), u"많음"_s);
    // Bold is demanded of the .xls and .xlsx files only; an .ods file passes whatever its format
    // says. The column width at the end is treated the same way.
    QVERIFY(s->findCell(0, 0)->format().bold() || file.endsWith(u".ods"));
    QCOMPARE(book.sheetCount(), 2);
    const Sheet *s2 = book.sheetByName(u"Sheet2");
    QVERIFY(s2);
    QVERIFY(s2->findCell(0, 0)->hasFormula());
    // Only the sheet name is looked for, so the exact spelling of the reference may differ between
    // the programs that wrote the files.
    QVERIFY(s2->findCell(0, 0)->formulaText().contains(u"명단"));
    QCOMPARE(textAt(s2, 0, 0), u"3000"_s);
    QCOMPARE(textAt(s2, 1, 0), u"3.25"_s);
    QCOMPARE(textAt(s2, 2, 0), u"TRUE"_s);
    if (!file.endsWith(u".ods"))
        QVERIFY(qAbs(s->columnWidth(0) - 20) < 1);
}

void TestFormatsRead::sharedFormulasAndStrings()
{
    // Hand-made package: relative and absolute part paths, shared formulas,
    // rich and phonetic strings, inline strings, booleans, errors, 1904 dates.
    Workbook book;
    QVERIFY(load(u"shared.xlsx"_s, book));
    const Sheet *s = book.activeSheet();
    QCOMPARE(s->name(), u"공유"_s);
    QCOMPARE(s->findCell(1, 1)->formulaText(), u"=A2*10+$A$1"_s);
    // The formula one row further down must move its relative reference from A2 to A3, while $A$1
    // stays put.
    QCOMPARE(s->findCell(2, 1)->formulaText(), u"=A3*10+$A$1"_s);
    QCOMPARE(textAt(s, 2, 1), u"31"_s);
    QCOMPARE(textAt(s, 1, 2), u"서울"_s);      // the phonetic run is not text
    QCOMPARE(textAt(s, 2, 2), u" 안녕 "_s);
    QCOMPARE(s->findCell(3, 0)->kind(), ValueKind::Boolean);
    QCOMPARE(s->findCell(3, 1)->value().errorCode(), ErrorCode::Div0);
    // The 1904 system starts 1462 days after the 1900 one, so a reader that ignored the workbook's
    // setting would show a date about four years too early.
    QCOMPARE(textAt(s, 3, 2), u"1904-01-01"_s);
}

// All these files must meet the same expectations, so a new encoding or separator needs only a
// fixture with the same cells and a row here.
void TestFormatsRead::delimitedText_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("UTF-8 with mark") << u"utf8-bom.csv"_s;
    QTest::newRow("UTF-8, LF") << u"utf8.csv"_s;
    QTest::newRow("Korean Windows") << u"cp949.csv"_s;
    QTest::newRow("tab-separated") << u"tab.txt"_s;
}

void TestFormatsRead::delimitedText()
{
    QFETCH(QString, file);
    Workbook book;
    QVERIFY(load(file, book));
    const Sheet *s = book.activeSheet();
    QCOMPARE(textAt(s, 1, 0), u"홍길동"_s);
    QCOMPARE(textAt(s, 1, 1), u"2145550100"_s);
    QCOMPARE(textAt(s, 2, 0), u"똠방각하"_s);      // outside EUC-KR, inside the Windows code page
    QCOMPARE(textAt(s, 2, 1), u"01012345678"_s);   // the leading zero stays: text
    QCOMPARE(s->findCell(2, 1)->kind(), ValueKind::Text);
    QCOMPARE(textAt(s, 1, 2), u"쉼표, 따옴표 \"있음\""_s);
    QCOMPARE(textAt(s, 2, 2), u"줄\n바꿈"_s);
    QCOMPARE(s->findCell(3, 1)->kind(), ValueKind::DateTime);
    QCOMPARE(s->findCell(3, 2)->formulaText(), u"=1+2"_s);
    // The line break inside the quoted field of row 2 belongs to that field. If it ended the row,
    // the last index would be greater than 3.
    QCOMPARE(s->lastRowIndex(), 3);
}

void TestFormatsRead::delimitedFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields"); // "row,column=field" of the non-empty fields
    // The empty field is left out of the list but still takes up column 1, which puts b in column
    // 2. CR and LF together end one row, so c is in row 1, not row 2.
    QTest::newRow("plain, CRLF, empty fields") << u"a,,b\r\nc,d"_s << QStringList{u"0,0=a"_s, u"0,2=b"_s, u"1,0=c"_s, u"1,1=d"_s};
    QTest::newRow("doubled quotes") << u"\"x \"\"q\"\" y\",z"_s << QStringList{u"0,0=x \"q\" y"_s, u"0,1=z"_s};
    QTest::newRow("separator and line break quoted") << u"\"a,b\nc\",d\n"_s << QStringList{u"0,0=a,b\nc"_s, u"0,1=d"_s};
    QTest::newRow("text after the closing quote") << u"\"ab\"cd,e"_s << QStringList{u"0,0=abcd"_s, u"0,1=e"_s};
    // A quote opens quoting only at the start of a field, so the one after ab is kept as text. The
    // second field is a quoted empty string and is therefore not listed.
    QTest::newRow("quote inside a field") << u"ab\"c,\"\""_s << QStringList{u"0,0=ab\"c"_s};
    // Once the quote is open, the line break and the comma after it are plain text, and everything
    // up to the end lands in field 0,1.
    QTest::newRow("unterminated quote runs to the end") << u"x,\"open\ny,z"_s << QStringList{u"0,0=x"_s, u"0,1=open\ny,z"_s};
    QTest::newRow("lone CR ends a row") << u"a\rb"_s << QStringList{u"0,0=a"_s, u"1,0=b"_s};
}

// The field splitting on its own, quoting per RFC 4180 and what lenient readers
// make of broken quoting.
void TestFormatsRead::delimitedFields()
{
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    QStringList got;
    // Each non-empty field is recorded together with its position, for example "0,2=b". The list
    // comparison below minds the order, so fields must also arrive row by row and from left to
    // right.
    DelimitedTextFormat::parse(text, u',', [&](int row, int column, QString &&field) {
        if (!field.isEmpty())
            got << QString::number(row) + u',' + QString::number(column) + u'=' + field;
        return true;
    });
    QCOMPARE(got, fields);
}

void TestFormatsRead::unreadableFiles_data()
{
    // The reason is a fragment that the error message must contain, compared without regard to
    // case. Rewording a reader's message can therefore break a row here.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << u"empty.xlsx"_s << u"empty"_s;
    QTest::newRow("truncated zip") << u"truncated.xlsx"_s << u"zip"_s;
    QTest::newRow("xls named xlsx") << u"really-xls.xlsx"_s << u"97-2003"_s;
    QTest::newRow("password") << u"password.xls"_s << u"password"_s;
    QTest::newRow("truncated xls") << u"truncated.xls"_s << u"damaged or truncated"_s;
    QTest::newRow("text named xls") << u"not-a-workbook.xls"_s << u"compound file"_s;
    QTest::newRow("zip bomb") << u"bomb.xlsx"_s << u"inflates beyond"_s;
    QTest::newRow("missing") << u"no-such-file.xlsx"_s << u"does not exist"_s;
    QTest::newRow("unknown type") << u"make_fixtures.py"_s << u"cannot be opened"_s;
}

void TestFormatsRead::unreadableFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    // The inflate limit outlives this test, so it is lowered to 8 << 20 (8,388,608) for one load
    // and put back before the first check. A failing QVERIFY returns at once and would otherwise
    // leave the low limit to later tests.
    const qint64 limit = inflateLimit();
    setInflateLimit(8 << 20);
    Workbook book;
    // This marker shows that a failed load leaves the workbook as it was: the checks at the end
    // still expect one sheet holding this text.
    book.activeSheet()->setValue(0, 0, Value::text(u"kept"_s));
    QString error;
    const bool ok = FormatRegistry::load(dataPath(file), book, &error);
    setInflateLimit(limit);
    QVERIFY(!ok);
    QVERIFY2(error.contains(file) && error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(book.sheetCount(), 1);
    QCOMPARE(textAt(book.activeSheet(), 0, 0), u"kept"_s);
}

void TestFormatsRead::odfFormulaSyntax_data()
{
    QTest::addColumn<QString>("odf");
    QTest::addColumn<QString>("expected");
    QTest::newRow("range, separator") << u"of:=SUM([.A1:.B2];1)"_s << u"SUM(A1:B2,1)"_s;
    QTest::newRow("other sheet") << u"of:=['My sheet'.$A$1]*2"_s << u"'My sheet'!$A$1*2"_s;
    // The expected text is put together as SUM(명단!D2:D3). The dollar sign before the sheet name is
    // dropped, and the second corner, which names no sheet, belongs to the sheet of the first.
    QTest::newRow("sheet range") << u"of:=SUM([$명단.D2:.D3])"_s << u"명단!D2:D3"_s.prepend(u"SUM("_s).append(u')');
    // Semicolons and brackets inside a string literal must stay as they are; only the reference
    // after the & is converted.
    QTest::newRow("text with ; and [") << u"of:=\"a;[b]\"&[.A1]"_s << u"\"a;[b]\"&A1"_s;
    QTest::newRow("deleted reference") << u"of:=[.#REF!]+1"_s << u"#REF!+1"_s;
    // A range from one sheet to another is not converted: the expected result is an empty string.
    QTest::newRow("range across sheets") << u"of:=SUM([$A.A1:$B.A2])"_s << QString();
}

void TestFormatsRead::odfFormulaSyntax()
{
    QFETCH(QString, odf);
    QFETCH(QString, expected);
    QCOMPARE(OdsFormat::convertFormula(odf), expected);
}

QTEST_GUILESS_MAIN(TestFormatsRead)
#include "TestFormatsRead.moc"
