/*
 * Drives the load and save steps that the file formats share. Reading goes from path to bytes to a
 * BookData, and the workbook is touched by apply() once the whole file has been parsed. Saving
 * lets a format's writeFile() fill a temporary file that then takes the target's place. A failing
 * step leaves its reason through fail(), and read() or write() turns that into the message
 * errorString() returns. The helpers at the end deal with built-in number format ids and with
 * sheet names the workbook accepts.
 */
#include "sheet/formats/SheetFormat.h"

#include "sheet/model/Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {
std::atomic<qint64> g_inflateLimit{qint64(1) << 30};

// Files larger than this are refused before reading: no spreadsheet a user
// opens here comes near it, and reading maps the whole file.
constexpr qint64 MaxFileSize = qint64(2) << 30;
} // namespace

qint64 inflateLimit() { return g_inflateLimit.load(); }
void setInflateLimit(qint64 bytes) { g_inflateLimit.store(bytes); }

SheetFormat::~SheetFormat() = default;

QString SheetFormat::filter() const
{
    QStringList patterns;
    for (const QString &e : extensions())
        patterns << u"*."_s + e;
    return description() + u" ("_s + patterns.join(u' ') + u')';
}

bool SheetFormat::readBytes(const QByteArray &, BookData &)
{
    fail(u"this format cannot be read"_s);
    return false;
}

bool SheetFormat::writeFile(const Workbook &, const QString &)
{
    fail(u"this format cannot be written"_s);
    return false;
}

bool SheetFormat::readFile(const QString &path, BookData &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(file.errorString());
        return false;
    }
    const qint64 size = file.size();
    if (size > MaxFileSize) {
        fail(u"the file is too large"_s);
        return false;
    }
    // An empty file cannot be mapped, so its reader gets an empty array and decides itself whether
    // that is valid.
    if (size == 0)
        return readBytes(QByteArray(), out);
    // fromRawData does not copy: the array points into the mapping, which ends when `file` is
    // destroyed on return. A reader must therefore copy whatever it puts in `out`.
    if (uchar *mapped = file.map(0, size)) {
        const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
        return readBytes(view, out);
    }
    // Mapping can fail on some file systems. The plain read then has to deliver the size taken
    // above, or a shortened file would load as if complete.
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size) {
        fail(u"the file could not be read completely"_s);
        return false;
    }
    return readBytes(bytes, out);
}

bool SheetFormat::read(const QString &path, Workbook &book)
{
    m_error.clear();
    m_reason.clear();
    // Set before readFile() because a reader may name its sheet after it. Just the last suffix is
    // dropped: "sales.north.csv" gives "sales.north".
    m_baseName = QFileInfo(path).completeBaseName();
    BookData data;
    bool ok = false;
    if (!canRead())
        fail(u"files of this type cannot be opened"_s);
    else if (!QFileInfo(path).isFile())
        fail(u"the file does not exist"_s);
    else
        ok = readFile(path, data);
    // A reader that succeeds with no sheets counts as a failure; otherwise apply() would reset the
    // open workbook and put nothing in it.
    if (ok && data.sheets.empty()) {
        fail(u"the workbook holds no sheets"_s);
        ok = false;
    }
    if (!ok) {
        m_error = u"Cannot open \""_s + QDir::toNativeSeparators(path) + u"\": "_s + m_reason;
        return false;
    }
    apply(std::move(data), book);
    return true;
}

bool SheetFormat::write(const Workbook &book, const QString &path)
{
    m_error.clear();
    m_reason.clear();
    auto failed = [&] {
        m_error = u"Cannot save \""_s + QDir::toNativeSeparators(path) + u"\": "_s + m_reason;
        return false;
    };
    if (!canWrite()) {
        fail(u"files of this type cannot be saved"_s);
        return failed();
    }
    const QFileInfo info(path);
    if (!info.absoluteDir().exists()) {
        fail(u"the folder does not exist"_s);
        return failed();
    }
    if (info.exists() && !info.isFile()) {
        fail(u"the name belongs to a folder or device"_s);
        return failed();
    }
    // The new file is written beside the old one and replaces it by a rename,
    // so a failed save leaves the existing file as it was.
    QTemporaryFile temp(info.absoluteDir().filePath(u"."_s + info.fileName() + u".XXXXXX"_s));
    if (!temp.open()) {
        fail(u"cannot create a file in the folder: "_s + temp.errorString());
        return failed();
    }
    // Closed so that writeFile() can open it by name. The file remains until `temp` is destroyed,
    // which removes it on the early returns below.
    const QString tempPath = temp.fileName();
    temp.close();
    if (!writeFile(book, tempPath)) {
        if (m_reason.isEmpty())
            fail(u"writing failed"_s);
        return failed();
    }
    // QTemporaryFile creates its file for the owner alone, and the rename would pass those rights
    // on to the saved document. An existing target keeps its permissions; a new one gets
    // rw-r--r--.
    QFile::setPermissions(tempPath, info.exists() ? QFile::permissions(path)
                                                  : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (std::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        fail(u"cannot replace the file: "_s + QString::fromLocal8Bit(std::strerror(errno)));
        return failed();
    }
    temp.setAutoRemove(false);
    return true;
}

void SheetFormat::apply(BookData &&data, Workbook &book)
{
    book.reset();
    Workbook::Batch batch(book);
    // All sheets are named before any cell is filled, so a formula can refer to a sheet that comes
    // later in the file. reset() has to leave one sheet, which the first entry renames; a later
    // name that is empty or refused by addSheet() gives way to a sheet added without one.
    for (size_t i = 0; i < data.sheets.size(); ++i) {
        const QString name = sanitizeSheetName(data.sheets[i].name);
        if (i == 0) {
            if (!name.isEmpty())
                book.renameSheet(0, name);
        } else if (name.isEmpty() || !book.addSheet(name)) {
            book.addSheet();
        }
    }
    for (size_t i = 0; i < data.sheets.size(); ++i) {
        SheetData &sd = data.sheets[i];
        Sheet *sheet = book.sheet(int(i));
        if (!sheet)
            break;
        for (const auto &[column, width] : sd.columnWidths)
            sheet->setColumnWidth(column, width);
        for (const auto &[row, height] : sd.rowHeights)
            sheet->setRowHeight(row, height);
        // Stable sorting keeps repeated positions in file order, so the later one is applied last.
        auto before = [](const CellData &a, const CellData &b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        };
        // The sheet appends fastest in row order.
        if (!std::is_sorted(sd.cells.begin(), sd.cells.end(), before))
            std::stable_sort(sd.cells.begin(), sd.cells.end(), before);
        // Rows once, for the vector of rows not to grow step by step.
        qsizetype rowCount = 0;
        for (size_t k = 0; k < sd.cells.size(); ++k)
            rowCount += k == 0 || sd.cells[k].row != sd.cells[k - 1].row;
        sheet->reserveRows(rowCount);
        static const CellFormat plain;
        for (CellData &c : sd.cells) {
            if (c.row < 0 || c.column < 0 || c.row >= MaxRows || c.column >= MaxColumns)
                continue;
            // Sorted and unique cells append without lookups; a repeated
            // position takes the ordinary path below.
            const CellFormat &format = c.format.isDefault() ? plain : c.format;
            if (c.kind == CellData::Kind::Value && !c.value.isEmpty()) {
                if (sheet->appendValue(c.row, c.column, std::move(c.value), format))
                    continue;
            } else if (c.kind == CellData::Kind::Typed) {
                if (sheet->appendTypedText(c.row, c.column, c.text, format))
                    continue;
            }
            // Reached by formulas, by empty values that may just carry a format, and by cells the
            // append calls refused.
            if (!c.format.isDefault())
                sheet->setFormat(c.row, c.column, c.format);
            switch (c.kind) {
            case CellData::Kind::Value:
                if (!c.value.isEmpty())
                    sheet->setValue(c.row, c.column, c.value);
                else
                    sheet->ensureCell(c.row, c.column);
                break;
            case CellData::Kind::Formula:
                sheet->setFormula(c.row, c.column, c.text, c.value);
                break;
            case CellData::Kind::Typed:
                sheet->setFromTypedText(c.row, c.column, c.text);
                break;
            }
        }
        // Swapping with an empty vector gives the memory back before the next sheet is filled,
        // where clear() would keep the capacity.
        std::vector<CellData>().swap(sd.cells);
    }
    // The index from the file may be out of range: 7 in a workbook of three sheets selects 2, and
    // a negative one selects 0.
    book.setActiveSheetIndex(std::clamp(data.activeSheet, 0, book.sheetCount() - 1));
}

// --- shared helpers

bool isBuiltinDateFormat(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47)
        || (id >= 50 && id <= 58);
}

QString builtinNumberFormat(int id)
{
    switch (id) {
    case 0: return u"General"_s;
    case 1: return u"0"_s;
    case 2: return u"0.00"_s;
    case 3: return u"#,##0"_s;
    case 4: return u"#,##0.00"_s;
    case 9: return u"0%"_s;
    case 10: return u"0.00%"_s;
    case 11: return u"0.00E+00"_s;
    case 12: return u"# ?/?"_s;
    // The backslash breaks up a trigraph, which older C++ would turn into a single backslash. The
    // resulting code has two question marks on both sides of the slash.
    case 13: return u"# ?\?/??"_s;
    case 14: return u"yyyy-mm-dd"_s;
    case 15: return u"d-mmm-yy"_s;
    case 16: return u"d-mmm"_s;
    case 17: return u"mmm-yy"_s;
    case 18: return u"h:mm AM/PM"_s;
    case 19: return u"h:mm:ss AM/PM"_s;
    case 20: return u"h:mm"_s;
    case 21: return u"h:mm:ss"_s;
    case 22: return u"yyyy-mm-dd h:mm"_s;
    case 32: return u"h:mm"_s;
    case 33: return u"h:mm:ss"_s;
    case 37: return u"#,##0 ;(#,##0)"_s;
    case 38: return u"#,##0 ;[Red](#,##0)"_s;
    case 39: return u"#,##0.00;(#,##0.00)"_s;
    case 40: return u"#,##0.00;[Red](#,##0.00)"_s;
    case 45: return u"mm:ss"_s;
    case 46: return u"[h]:mm:ss"_s;
    case 47: return u"mm:ss.0"_s;
    case 48: return u"##0.0E+0"_s;
    case 49: return u"@"_s;
    default:
        if (isBuiltinDateFormat(id))
            return u"yyyy-mm-dd"_s;
        return {};
    }
}

QString sanitizeSheetName(const QString &name)
{
    QString out;
    for (QChar c : name) {
        if (QStringView(u":\\/?*[]").contains(c) || c.unicode() < 0x20)
            continue;
        out += c;
    }
    // Cutting to 31 characters comes before the apostrophes are stripped, because the cut can
    // leave a new one at the end. The name "Q1/Q2: 'a'" ends up as "Q1Q2 'a". An empty result
    // tells apply() that nothing usable was left.
    out = out.left(31);
    while (out.startsWith(u'\''))
        out.remove(0, 1);
    while (out.endsWith(u'\''))
        out.chop(1);
    return Workbook::isValidSheetName(out) ? out : QString();
}

} // namespace sheet::formats
