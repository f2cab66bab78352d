// The row stream writer: rows read back by our own readers, nothing at the
// path before commit, failures that leave no file, and .csv bytes equal to a
// saved sheet's.
#include "sheet/formats/RowStreamWriter.h"
#include "sheet/formats/SheetFormat.h"
#include "sheet/model/Workbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace sheet;
using namespace sheet::formats;

namespace {

using Rows = QList<QList<Value>>;

// Turns a calendar date-time into a Value by way of its serial number, so the tables below can be
// written with QDate and QTime.
Value at(const QDateTime &dt) { return Value::dateTime(serialFromDateTime(dt)); }

// A history table: a header, Korean text, fields that need quoting, empty
// cells (one of them last in its row), numbers and date-times with and
// without a time of day.
Rows historyRows()
{
    // -0.125 has an exact binary form, so it can be compared for equality after a round trip. The
    // second row must start with 홍길동, because endings() looks for that name at row 1, column 0 of
    // the committed file.
    return {
        {Value::text(u"이름"_s), Value::text(u"메모"_s), Value::text(u"금액"_s), Value::text(u"일시"_s)},
        {Value::text(u"홍길동"_s), Value::text(u"똠방각하, \"대표\""_s), Value::number(1500),
         at(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15)))},
        {Value::text(u"김철수"_s), Value::text(u"줄\n바꿈\t탭"_s), Value::number(-0.125), Value()},
        {Value(), Value::text(u"\"따옴표\""_s), Value::number(2145550101), at(QDateTime(QDate(2024, 3, 6), QTime(0, 0)))},
    };
}

// Hidden entries are listed too, so a temporary file left behind under a dot name would show up in
// the comparisons. An empty folder gives an empty list.
QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A file that can't be opened reads as empty bytes, just like an empty file. The tests therefore
// either check the write first or compare with bytes that aren't empty.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A check that fails here marks the running test as failed but returns only from this helper. The
// file closes when `f` goes out of scope, so the bytes are on disk before the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Writes the rows to `path` and commits; false with the writer's error on failure.
bool writeRows(const QString &path, const Rows &rows, QString *error, const QList<double> &widths = {})
{
    // The writer is chosen by the path's extension alone; without one there is no errorString() to
    // ask, so the message is made here.
    auto w = RowStreamWriter::forPath(path);
    if (!w) {
        *error = u"no writer for "_s + path;
        return false;
    }
    // Widths are handed over before open(), and an empty list stands for no widths.
    w->setColumnWidths(widths);
    // From here `ok` short-circuits: once a call has failed, no further row is written and
    // commit() is skipped. The writer then goes out of scope uncommitted, which must leave nothing
    // at the path.
    bool ok = w->open(path);
    for (const QList<Value> &row : rows)
        ok = ok && w->writeRow(row);
    ok = ok && w->commit();
    *error = w->errorString();
    return ok;
}

QString describe(const Cell *c) { return c ? c->text() + u" (kind "_s + QString::number(int(c->kind())) + u')' : u"<none>"_s; }

} // namespace

// Qt Test pairs the slots by name: a slot ending in _data fills a table, and the slot without the
// ending runs once for each row of it. Each run makes its own temporary folder, so no files carry
// over from one row to the next.
class TestRowStreamWriter : public QObject
{
    Q_OBJECT
private slots:
    void forPath_data();
    void forPath();
    void roundTrip_data();
    void roundTrip();
    void csvMatchesSavedSheet();
    void csvDateTimeText_data();
    void csvDateTimeText();
    void longText_data();
    void longText();
    void xlsxColumnWidths();
    void manyRows_data();
    void manyRows();
    void endings_data();
    void endings();
    void openFailures_data();
    void openFailures();
    void xlsxLimits_data();
    void xlsxLimits();
    void csvCellsThatWouldRun_data();
    void csvCellsThatWouldRun();
    void xlsxTextReadsBackAsWritten_data();
    void xlsxTextReadsBackAsWritten();
    void xlsxGoesOnInFurtherSheets();
};

// The leading bytes tell which format was really written: CSV starts with the UTF-8 byte order
// mark, and xlsx is a zip archive, which starts with "PK".
void TestRowStreamWriter::forPath_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("starts"); // empty: no writer
    const QByteArray bom("\xEF\xBB\xBF");
    QTest::newRow("csv") << u"a.csv"_s << bom;
    QTest::newRow("CSV") << u"a.CSV"_s << bom;
    QTest::newRow("xlsx") << u"a.xlsx"_s << QByteArray("PK");
    QTest::newRow("Xlsx") << u"a.Xlsx"_s << QByteArray("PK");
    QTest::newRow("xls") << u"a.xls"_s << QByteArray();
    QTest::newRow("txt") << u"a.txt"_s << QByteArray();
    // Only the last extension counts, so a.csv.bak gets no writer, and neither does a bare "csv"
    // without a dot.
    QTest::newRow("csv.bak") << u"a.csv.bak"_s << QByteArray();
    QTest::newRow("none") << u"csv"_s << QByteArray();
}

void TestRowStreamWriter::forPath()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, starts);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    auto w = RowStreamWriter::forPath(path);
    // Whether a writer exists must agree with the table: a row with no leading bytes expects null,
    // and its test ends just below.
    QCOMPARE(bool(w), !starts.isEmpty());
    if (!w)
        return;
    QVERIFY(w->open(path));
    QVERIFY(w->writeRow({Value::text(u"x"_s)}));
    QVERIFY2(w->commit(), qPrintable(w->errorString()));
    // Read only after commit(), since the path holds nothing of the new file before that.
    QVERIFY(contents(path).startsWith(starts));
}

void TestRowStreamWriter::roundTrip_data()
{
    QTest::addColumn<QString>("ext");
    QTest::newRow("csv") << u"csv"_s;
    QTest::newRow("xlsx") << u"xlsx"_s;
}

// Writes the history table, loads it through the format registry and compares cell by cell. The
// file name is Korean, so paths outside ASCII are covered as well.
void TestRowStreamWriter::roundTrip()
{
    QFETCH(QString, ext);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"내보내기."_s + ext);
    const Rows rows = historyRows();
    QString error;
    QVERIFY2(writeRows(path, rows, &error), qPrintable(error));
    // The finished file is the only entry, hidden ones included, so the commit left no working
    // file beside it.
    QCOMPARE(folderEntries(dir.path()), QStringList{u"내보내기."_s + ext});

    Workbook back;
    QVERIFY2(FormatRegistry::load(path, back, &error), qPrintable(error));
    // Row indexes count from zero: four rows give a last index of 3.
    QCOMPARE(back.activeSheet()->lastRowIndex(), int(rows.size()) - 1);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            const Value &v = rows[r][c];
            const Cell *cell = back.CellAt(r, c);
            const QString where = u"row %1, column %2: "_s.arg(r).arg(c) + describe(cell);
            if (v.isEmpty()) {
                // An empty value must come back as no cell at all, not as a cell with empty text.
                QVERIFY2(!cell, qPrintable(where));
                continue;
            }
            QVERIFY2(cell, qPrintable(where));
            // Values are compared, not just their text. CSV holds nothing but text, so there the
            // reader has to turn 1500 and the date-times back into values equal to those written.
            QVERIFY2(cell->value() == v, qPrintable(where + u" instead of "_s + v.toCellText()));
        }
    }
    // Only xlsx stores a sheet name. Nothing was set on the writer, so this is the name it gives
    // by itself.
    if (ext == u"xlsx")
        QCOMPARE(back.activeSheet()->name(), u"History"_s);
}

void TestRowStreamWriter::csvMatchesSavedSheet()
{
    // The same cells saved as a sheet and streamed give the same bytes. Rows
    // are all as wide as the sheet, as a table's are; the date-time has a
    // time of day, which the sheet's text leaves out at midnight.
    const Rows rows = {
        {Value::text(u"이름"_s), Value::text(u"메모"_s), Value::text(u"금액"_s), Value::text(u"일시"_s)},
        {Value::text(u"홍길동"_s), Value::text(u"똠방각하, \"대표\""_s), Value::number(1500.25),
         at(QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15)))},
        {Value(), Value(), Value(), Value()},
        {Value::text(u"줄\r\n바꿈"_s), Value(), Value::text(u" 앞뒤 공백 "_s), Value::text(u"끝\r"_s)},
        {Value::text(u"\""_s), Value::text(u"세미;콜론"_s), Value::number(-2145550101), Value()},
    };
    QTemporaryDir dir;
    Workbook book;
    {
        // The batch lives in its own block, so it has ended before the workbook is saved. Empty
        // values are skipped and leave no cell in the sheet, while the streamed rows pass them on
        // as empty values; both ways have to give the same empty fields, even for the third row,
        // which is empty throughout.
        Workbook::Batch batch(book);
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < rows[r].size(); ++c)
                if (!rows[r][c].isEmpty())
                    book.activeSheet()->setValue(r, c, rows[r][c]);
    }
    const QString saved = dir.filePath(u"saved.csv"_s);
    const QString streamed = dir.filePath(u"streamed.csv"_s);
    QString error;
    QVERIFY2(FormatRegistry::save(book, saved, &error), qPrintable(error));
    QVERIFY2(writeRows(streamed, rows, &error), qPrintable(error));
    // Whole files are compared, so the byte order mark, the quoting, the number text and the line
    // ends must all agree.
    QCOMPARE(contents(streamed), contents(saved));
}

// The streamed text keeps its time even at midnight. A serial below 1 has no date part: 0.75 of a
// day is 18 hours, so only 18:00:00 is written.
void TestRowStreamWriter::csvDateTimeText_data()
{
    QTest::addColumn<double>("serial");
    QTest::addColumn<QString>("text");
    QTest::newRow("midnight") << serialFromDateTime(QDateTime(QDate(2024, 3, 6), QTime(0, 0))) << u"2024-03-06 00:00:00"_s;
    QTest::newRow("time of day") << serialFromDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 5, 7))) << u"2024-03-05 09:05:07"_s;
    QTest::newRow("time alone") << 0.75 << u"18:00:00"_s;
}

void TestRowStreamWriter::csvDateTimeText()
{
    QFETCH(double, serial);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"dates.csv"_s);
    QString error;
    QVERIFY2(writeRows(path, {{Value::dateTime(serial), Value::text(u"끝"_s)}}, &error), qPrintable(error));
    // The expected file is written out in full: byte order mark, the date text, a second field and
    // CRLF. The second field shows that the date text ends where it should and isn't quoted.
    QCOMPARE(contents(path), QByteArray("\xEF\xBB\xBF") + (text + u",끝\r\n"_s).toUtf8());
}

// `kept` counts UTF-16 units, as QString::size() does.
void TestRowStreamWriter::longText_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("kept");
    QTest::newRow("csv") << u"csv"_s << 40000;   // text has no limit
    QTest::newRow("xlsx") << u"xlsx"_s << 32767; // a cell's limit
}

void TestRowStreamWriter::longText()
{
    QFETCH(QString, ext);
    QFETCH(int, kept);
    QString text;
    // Every third character is x and the others run through 50 Hangul syllables, so the UTF-8 form
    // mixes one-byte and three-byte characters: 13,334 of the first and 26,666 of the second,
    // 93,332 bytes in all. The changing pattern makes a lost or misplaced character visible.
    for (int i = 0; i < 40000; ++i)
        text += QChar(i % 3 ? char16_t(u'가' + i % 50) : u'x');
    QTemporaryDir dir;
    const QString path = dir.filePath(u"long."_s + ext);
    QString error;
    // The second cell shows that cutting the first one short does no harm to what follows it in
    // the row.
    QVERIFY2(writeRows(path, {{Value::text(text), Value::text(u"다음"_s)}}, &error), qPrintable(error));
    Workbook back;
    QVERIFY2(FormatRegistry::load(path, back, &error), qPrintable(error));
    QVERIFY(back.CellAt(0, 0));
    QCOMPARE(back.CellAt(0, 0)->text().size(), kept);
    // For csv, left(40000) is the whole text, so the same line checks both the cut and the uncut
    // case.
    QCOMPARE(back.CellAt(0, 0)->text(), text.left(kept));
    QVERIFY(back.CellAt(0, 1));
    QCOMPARE(back.CellAt(0, 1)->text(), u"다음"_s);
}

void TestRowStreamWriter::xlsxColumnWidths()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"widths.xlsx"_s);
    QString error;
    // Two widths are given for a table of four columns, to see what becomes of the columns without
    // one.
    QVERIFY2(writeRows(path, historyRows(), &error, {20, 8.5}), qPrintable(error));
    Workbook back;
    QVERIFY2(FormatRegistry::load(path, back, &error), qPrintable(error));
    const Sheet *s = back.activeSheet();
    // The tolerance allows for a width that comes back slightly rounded from the file.
    QVERIFY2(qAbs(s->columnWidth(0) - 20) < 0.1, qPrintable(QString::number(s->columnWidth(0))));
    QVERIFY2(qAbs(s->columnWidth(1) - 8.5) < 0.1, qPrintable(QString::number(s->columnWidth(1))));
    // The third column was given no width, so the loaded sheet must not hold one for it.
    QVERIFY(!s->columnWidths().contains(2));
}

void TestRowStreamWriter::manyRows_data()
{
    roundTrip_data();
}

// Streams 200,000 rows through one writer, then loads the file and compares all 600,000 cells.
void TestRowStreamWriter::manyRows()
{
    // Far more rows than one chunk of output or one buffer of the library.
    QFETCH(QString, ext);
    constexpr int Count = 200'000;
    const double start = serialFromDateTime(QDateTime(QDate(2024, 1, 1), QTime(9, 0)));
    // Builds row i from its number alone, so the expected rows can be made again when reading
    // instead of being kept. One day is 1440 minutes, so the date-time moves on a minute per row:
    // row 60 is at 10:00, row 1440 at 9:00 the next day.
    auto rowAt = [&](int i) {
        return QList<Value>{Value::text(u"수신자 "_s + QString::number(i)), Value::number(i),
                            Value::dateTime(start + i / 1440.0)};
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(u"many."_s + ext);
    auto w = RowStreamWriter::forPath(path);
    QVERIFY(w->open(path));
    for (int i = 0; i < Count; ++i)
        if (!w->writeRow(rowAt(i)))
            QFAIL(qPrintable(w->errorString()));
    QVERIFY2(w->commit(), qPrintable(w->errorString()));

    Workbook back;
    QString error;
    QVERIFY2(FormatRegistry::load(path, back, &error), qPrintable(error));
    const Sheet *s = back.activeSheet();
    // The count and the last index are checked separately: together they show that no row was
    // dropped and none was added at the end.
    QCOMPARE(s->rowCount(), Count);
    QCOMPARE(s->lastRowIndex(), Count - 1);
    // Every row, for the ones at the joins of chunks.
    for (int i = 0; i < Count; ++i) {
        const QList<Value> row = rowAt(i);
        for (int c = 0; c < row.size(); ++c) {
            const Cell *cell = back.CellAt(i, c);
            // The message is built only for a cell that differs, and the first one ends the test.
            if (!cell || cell->text() != row[c].toCellText())
                QFAIL(qPrintable(u"row %1, column %2: "_s.arg(i).arg(c) + describe(cell)));
        }
    }
}

// Two formats, three endings and both states of the path give 12 runs.
void TestRowStreamWriter::endings_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("ending"); // commit, abort, destructor
    QTest::addColumn<bool>("existing");  // a file was at the path
    for (const QString &ext : {u"csv"_s, u"xlsx"_s})
        for (const QString &ending : {u"commit"_s, u"abort"_s, u"destructor"_s})
            for (bool existing : {false, true})
                QTest::addRow("%s %s %s", qPrintable(ext), qPrintable(ending), existing ? "over a file" : "new")
                    << ext << ending << existing;
}

void TestRowStreamWriter::endings()
{
    QFETCH(QString, ext);
    QFETCH(QString, ending);
    QFETCH(bool, existing);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"표."_s + ext);
    const QByteArray old("old contents");
    if (existing)
        writeFile(path, old);
    // Taken before the writer exists: empty, or just the old file. A writer that ends without a
    // commit must bring the folder back to exactly this.
    const QStringList before = folderEntries(dir.path());
    {
        // The writer lives in an inner block, so leaving the block destroys it. In the
        // "destructor" runs neither commit() nor abort() is called, and destruction alone has to
        // discard the rows.
        auto w = RowStreamWriter::forPath(path);
        QVERIFY(w->open(path));
        for (const QList<Value> &row : historyRows())
            QVERIFY(w->writeRow(row));
        // Nothing shows at the path while rows are written.
        QCOMPARE(QFile::exists(path), existing);
        // While a new file is being written over an old one, the old one must stay whole and
        // readable.
        if (existing)
            QCOMPARE(contents(path), old);
        if (ending == u"commit") {
            QVERIFY2(w->commit(), qPrintable(w->errorString()));
        } else if (ending == u"abort") {
            w->abort();
            // Neither more rows nor a commit bring the file back.
            QVERIFY(!w->writeRow({Value::text(u"x"_s)}));
            QVERIFY(!w->commit());
        }
    }
    if (ending != u"commit") {
        // Checked after the writer is gone, so a working file that outlives abort() or the
        // destructor would be found.
        QCOMPARE(folderEntries(dir.path()), before);
        if (existing)
            QCOMPARE(contents(path), old);
        return;
    }
    QCOMPARE(folderEntries(dir.path()), QStringList{u"표."_s + ext}); // no temporary file left
    Workbook back;
    QString error;
    QVERIFY2(FormatRegistry::load(path, back, &error), qPrintable(error));
    // Reading a known name from the second row shows that the new table is at the path, also where
    // an old file was there before.
    QVERIFY(back.CellAt(1, 0));
    QCOMPARE(back.CellAt(1, 0)->text(), u"홍길동"_s);
}

// Two ways for open() to fail: the parent folders don't exist, or a folder already has the very
// name of the file to be written.
void TestRowStreamWriter::openFailures_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("name");   // under the temporary folder
    QTest::addColumn<QString>("reason");
    for (const QString &ext : {u"csv"_s, u"xlsx"_s}) {
        QTest::addRow("%s missing folder", qPrintable(ext))
            << ext << u"없는/폴더/표."_s + ext << u"folder does not exist"_s;
        QTest::addRow("%s folder at the path", qPrintable(ext))
            << ext << u"폴더."_s + ext << u"folder or device"_s;
    }
}

void TestRowStreamWriter::openFailures()
{
    QFETCH(QString, ext);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The folder is made for both kinds of row; only the second one uses it as its target.
    QVERIFY(QDir(dir.path()).mkdir(u"폴더."_s + ext));
    const QString path = dir.filePath(name);
    auto w = RowStreamWriter::forPath(path);
    QVERIFY(w);
    QVERIFY(!w->open(path));
    const QString error = w->errorString();
    // The message has to name the path as the user's system spells it, as well as the reason.
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)) && error.contains(reason), qPrintable(error));
    // After a failed open() the writer refuses rows and a commit, and its error still names the
    // path.
    QVERIFY(!w->writeRow({Value::text(u"x"_s)}));
    QVERIFY(!w->commit());
    QVERIFY2(w->errorString().contains(QDir::toNativeSeparators(path)), qPrintable(w->errorString()));
    // Neither the missing folders nor a working file were made, beside the folder or inside it.
    QCOMPARE(folderEntries(dir.path()), QStringList{u"폴더."_s + ext});
    QVERIFY(folderEntries(dir.filePath(u"폴더."_s + ext)).isEmpty());
}

// The accepted rows go exactly up to the limit and the next one goes over it. For "columns", one
// row of 16,384 cells is taken and one of 16,385 is refused.
void TestRowStreamWriter::xlsxLimits_data()
{
    QTest::addColumn<int>("rows");    // accepted, the last one `width` cells wide
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("refused"); // cells of the next row, which is refused
    QTest::addColumn<QString>("reason");
    QTest::newRow("rows") << MaxRows << 1 << 1 << u"1,048,576 rows"_s;
    QTest::newRow("columns") << 1 << MaxColumns << MaxColumns + 1 << u"16,384 columns"_s;
}

// No continuation is set here, so passing the row limit is an error and not the start of a further
// sheet.
void TestRowStreamWriter::xlsxLimits()
{
    QFETCH(int, rows);
    QFETCH(int, width);
    QFETCH(int, refused);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"limits.xlsx"_s);
    writeFile(path, "old contents");
    auto w = RowStreamWriter::forPath(path);
    QVERIFY(w->open(path));
    // The rows between the first and the last are empty, which keeps a
    // million of them quick.
    for (int i = 0; i < rows; ++i) {
        // The last row is tested for first because a run of one row is first and last at once, and
        // must then get the full width.
        const QList<Value> row = i == rows - 1 ? QList<Value>(width, Value::number(1))
            : i == 0                           ? QList<Value>{Value::text(u"첫 행"_s)}
                                               : QList<Value>{};
        if (!w->writeRow(row))
            QFAIL(qPrintable(w->errorString()));
    }
    QVERIFY(!w->writeRow(QList<Value>(refused, Value::number(1))));
    // The message is copied here, before the further calls below that also fail.
    const QString error = w->errorString();
    QVERIFY2(error.contains(u"limits.xlsx") && error.contains(reason), qPrintable(error));
    // One refused row ends the export for good: a row that would fit is refused too, and so is the
    // commit, which leaves the old file as it was.
    QVERIFY(!w->writeRow({Value::text(u"x"_s)}));
    QVERIFY(!w->commit());
    QCOMPARE(folderEntries(dir.path()), QStringList{u"limits.xlsx"_s});
    QCOMPARE(contents(path), QByteArray("old contents"));
}

// Spreadsheets may take a field that starts with one of these characters as a formula, so an
// apostrophe goes in front. Text that is a plain signed number is left alone: +12145550100 stays,
// while +1 214 555 with its spaces is marked. An equals sign further inside the text changes
// nothing.
void TestRowStreamWriter::csvCellsThatWouldRun_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field"); // as the file holds it
    // The apostrophe goes in before the quoting, so it ends up inside the quotes, and the quotes
    // of the text itself are doubled.
    QTest::newRow("a formula") << u"=HYPERLINK(\"http://x\")"_s << u"\"'=HYPERLINK(\"\"http://x\"\")\""_s;
    QTest::newRow("an at sign") << u"@SUM(A1)"_s << u"'@SUM(A1)"_s;
    QTest::newRow("a plus before text") << u"+1 214 555"_s << u"'+1 214 555"_s;
    QTest::newRow("a minus before text") << u"-안내"_s << u"'-안내"_s;
    QTest::newRow("a tab first") << u"\t=1"_s << u"'\t=1"_s;
    // A carriage return also forces quotes around the field, which the tab above doesn't.
    QTest::newRow("a carriage return first") << u"\r=1"_s << u"\"'\r=1\""_s;
    QTest::newRow("a number with its sign") << u"+12145550100"_s << u"+12145550100"_s;
    QTest::newRow("a negative number") << u"-12.5"_s << u"-12.5"_s;
    QTest::newRow("plain text") << u"예배 = 10시"_s << u"예배 = 10시"_s;
}

void TestRowStreamWriter::csvCellsThatWouldRun()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"cells.csv"_s);
    QString error;
    QVERIFY2(writeRows(path, {{Value::text(text), Value::text(u"끝"_s)}}, &error), qPrintable(error));
    QString written = QString::fromUtf8(contents(path));
    // Drops the byte order mark if decoding left it in the string.
    if (written.startsWith(QChar(0xFEFF)))
        written.remove(0, 1);
    // trimmed() takes off the line end. It can't eat a leading tab or carriage return of the text,
    // as the apostrophe stands before them.
    QCOMPARE(written.trimmed(), field + u",끝"_s);
}

void TestRowStreamWriter::xlsxTextReadsBackAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("back");
    // 32,766 syllables leave room for one more unit in a cell of 32,767, but the emoji needs two.
    // Keeping only its first half would leave a broken character, so the whole emoji goes and
    // 32,766 units come back.
    QString emojiAtCut(32766, u'가');
    emojiAtCut += u"😀"_s + QString(40000 - 32768, u'나'); // its two halves at 32,767 and 32,768
    QTest::newRow("an emoji at the cut") << emojiAtCut << QString(32766, u'가');
    // In xlsx text, _x0041_ is the escape for the letter A. Typed as plain text it has to be
    // escaped on writing, or it would read back as A.
    QTest::newRow("an escape typed as text") << u"_x0041_"_s << u"_x0041_"_s;
    // _x005F_ is itself the escape for an underscore, and _x41_ has too few digits to be an
    // escape; both must come back as typed.
    QTest::newRow("an escaped underscore typed") << u"a_x005F_b_x41_"_s << u"a_x005F_b_x41_"_s;
    // XML 1.0 has no place for U+0001, so the character can only travel as an escape.
    QTest::newRow("a control character") << u"줄\u0001끝"_s << u"줄\u0001끝"_s;
}

void TestRowStreamWriter::xlsxTextReadsBackAsWritten()
{
    QFETCH(QString, text);
    QFETCH(QString, back);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"text.xlsx"_s);
    QString error;
    QVERIFY2(writeRows(path, {{Value::text(text)}}, &error), qPrintable(error));
    Workbook book;
    QVERIFY2(FormatRegistry::load(path, book, &error), qPrintable(error));
    QVERIFY(book.CellAt(0, 0));
    // The sizes are compared first, so a wrong cut shows up as two plain numbers.
    QCOMPARE(book.CellAt(0, 0)->text().size(), back.size());
    QCOMPARE(book.CellAt(0, 0)->text(), back);
}

// With a continuation name set, a full sheet is followed by another instead of an error. The small
// sheet size makes that happen within a few rows.
void TestRowStreamWriter::xlsxGoesOnInFurtherSheets()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"long.xlsx"_s);
    auto w = RowStreamWriter::forPath(path);
    // %1 takes the number of the sheet. The first sheet keeps its usual name, so the pattern is
    // first used with 2. Both settings are made before open().
    w->setContinuation(u"기록 %1"_s);
    w->setSheetRows(5); // a heading and four rows a sheet
    QVERIFY(w->open(path));
    QVERIFY(w->writeRow({Value::text(u"번호"_s)}));
    // Ten numbers at four a sheet fill sheets of 4, 4 and 2, so three sheets are expected.
    for (int i = 1; i <= 10; ++i)
        QVERIFY2(w->writeRow({Value::number(i)}), qPrintable(w->errorString()));
    QVERIFY2(w->commit(), qPrintable(w->errorString()));
    Workbook book;
    QString error;
    QVERIFY2(FormatRegistry::load(path, book, &error), qPrintable(error));
    QCOMPARE(book.sheetNames(), (QStringList{u"History"_s, u"기록 2"_s, u"기록 3"_s}));
    QList<int> numbers;
    for (int s = 0; s < book.sheetCount(); ++s) {
        const Sheet &sheet = *book.sheet(s);
        QVERIFY(sheet.findCell(0, 0));
        // The heading was written once, yet each sheet must start with it.
        QCOMPARE(sheet.findCell(0, 0)->text(), u"번호"_s);
        // Starts below the heading and gathers the numbers of all sheets in order, so a row lost,
        // doubled or swapped where two sheets meet would show in the final list.
        for (int r = 1; r <= sheet.lastRowIndex(); ++r)
            numbers << int(sheet.findCell(r, 0)->number());
    }
    QCOMPARE(numbers, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The writer and the workbook are tested without widgets, so a QCoreApplication is enough and no
// display is needed.
QTEST_GUILESS_MAIN(TestRowStreamWriter)
#include "TestRowStreamWriter.moc"
