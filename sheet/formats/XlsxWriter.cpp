// Writing .xlsx/.xltx through libxlsxwriter.
#include "sheet/formats/XlsxFormat.h"
#include "sheet/formats/XlsxText.h"

#include "sheet/formats/ZipCommit.h"
#include "sheet/formats/ZipReader.h"
#include "sheet/formula/Formula.h"
#include "sheet/formula/FormulaNode.h"
#include "sheet/model/Workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QHash>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <xlsxwriter.h>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {

// For text shown in cells only: xlsxCellText() cuts long text and escapes "_xHHHH_" runs, which
// would alter a formula, a sheet name or a font name, so those go through plain toUtf8().
QByteArray utf8(const QString &s) { return xlsxCellText(s).toUtf8(); }

// A template differs from a workbook only in the content type of its workbook part.
bool markAsTemplate(const QString &path, QString *reason)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *reason = in.errorString();
        return false;
    }
    const QByteArray original = in.readAll();
    in.close();
    const QString tempPath = path + u".tpl"_s;
    unzFile src = nullptr;
    zipFile dst = nullptr;
    // Re-reading through minizip from the file written just now.
    src = unzOpen64(QFile::encodeName(path).constData());
    dst = zipOpen64(QFile::encodeName(tempPath).constData(), APPEND_STATUS_CREATE);
    bool ok = src && dst;
    // If either package failed to open, rc starts as end-of-list, so minizip is not asked to walk
    // a null handle. Inside the loop the first failed step clears ok, which skips the remaining
    // steps and ends the copy.
    for (int rc = ok ? unzGoToFirstFile(src) : UNZ_END_OF_LIST_OF_FILE; ok && rc == UNZ_OK; rc = unzGoToNextFile(src)) {
        char name[512];
        unz_file_info64 info;
        ok = unzGetCurrentFileInfo64(src, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK
            && unzOpenCurrentFile(src) == UNZ_OK;
        QByteArray content;
        char buf[65536];
        int n;
        while (ok && (n = unzReadCurrentFile(src, buf, sizeof buf)) > 0)
            content.append(buf, n);
        ok = ok && unzCloseCurrentFile(src) == UNZ_OK;
        // The content type ending in "spreadsheetml.sheet.main+xml" becomes
        // "spreadsheetml.template.main+xml"; every other member is copied with its content
        // unchanged.
        if (ok && qstrcmp(name, "[Content_Types].xml") == 0)
            content.replace("spreadsheetml.sheet.main+xml", "spreadsheetml.template.main+xml");
        zip_fileinfo zi{};
        // Keeps the member's timestamp; without it the entry would carry an empty date.
        zi.dosDate = info.dosDate;
        ok = ok && zipOpenNewFileInZip64(dst, name, &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0) == ZIP_OK
            && zipWriteInFileInZip(dst, content.constData(), unsigned(content.size())) == ZIP_OK
            && zipCloseFileInZip(dst) == ZIP_OK;
    }
    if (src)
        unzClose(src);
    // zipClose() writes the central directory, so its failure spoils the copy even when each
    // member went in. It stands before "&& ok" so that the handle is released after an earlier
    // error too.
    if (dst)
        ok = zipClose(dst, nullptr) == ZIP_OK && ok;
    if (!ok || original.isEmpty()) {
        QFile::remove(tempPath);
        *reason = u"the template could not be written"_s;
        return false;
    }
    // QFile::rename() does not overwrite, so the old file has to go first. The copy takes over the
    // same name, which lets the caller go on using path.
    QFile::remove(path);
    if (!QFile::rename(tempPath, path)) {
        *reason = u"the template could not be written"_s;
        return false;
    }
    return true;
}

// Writes one workbook to one path. An instance serves a single run(): m_formats keeps pointers
// into the lxw_workbook, which workbook_close() frees, so a second run would hand out dead
// formats.
class XlsxWriter
{
public:
    XlsxWriter(const Workbook &book) : m_book(book) {}
    bool run(const QString &path, QString *reason);

private:
    lxw_format *formatFor(const Cell &cell);
    // Valid from workbook_new_opt() to workbook_close() within run(); libxlsxwriter owns it and
    // frees its worksheets and formats with it.
    lxw_workbook *m_wb = nullptr;
    const Workbook &m_book;
    // Formats already created in m_wb, each beside the model format it was made from. The pointers
    // are borrowed from m_wb.
    std::vector<std::pair<CellFormat, lxw_format *>> m_formats;
};

// Returns the libxlsxwriter format for a cell, creating it the first time such a format is met, or
// nullptr when the cell needs none. Needs m_wb to be open.
lxw_format *XlsxWriter::formatFor(const Cell &cell)
{
    CellFormat f = cell.format();
    // Under General a date would show as its bare serial number, so it gets a date pattern here. A
    // colon in the value's text means it has a time of day, which selects the longer pattern.
    // Since f is a copy, the cell in the model keeps General.
    if (cell.value().isDateTime() && f.numberFormat() == u"General")
        f.setNumberFormat(dateTimeText(cell.value().numberValue()).contains(u':') ? u"yyyy-mm-dd hh:mm:ss"_s
                                                                                   : u"yyyy-mm-dd"_s);
    // Tested after the date step, so that a date in an otherwise plain cell still gets its format.
    if (f.isDefault())
        return nullptr;
    // Equal formats share one lxw_format: a thousand bold cells add a single entry. The comparison
    // includes a date pattern set above, so a date and a number that are both General in the model
    // stay apart.
    for (const auto &[known, format] : m_formats)
        if (known == f)
            return format;
    lxw_format *x = workbook_add_format(m_wb);
    if (f.numberFormat() != u"General")
        format_set_num_format(x, f.numberFormat().toUtf8().constData());
    if (f.bold())
        format_set_bold(x);
    if (f.italic())
        format_set_italic(x);
    if (f.underline())
        format_set_underline(x, LXW_UNDERLINE_SINGLE);
    if (f.strikeOut())
        format_set_font_strikeout(x);
    if (!f.fontName().isEmpty())
        format_set_font_name(x, f.fontName().toUtf8().constData());
    if (f.fontSize() > 0)
        format_set_font_size(x, f.fontSize());
    if (f.fontColor() != AutomaticColor)
        format_set_font_color(x, f.fontColor() & 0xFFFFFF);
    if (f.fillColor() != AutomaticColor) {
        // A background colour shows only through a fill pattern, hence the solid one.
        format_set_pattern(x, LXW_PATTERN_SOLID);
        format_set_bg_color(x, f.fillColor() & 0xFFFFFF);
    }
    // General here and Bottom below are what a cell has when nothing is set, so they write
    // nothing. Horizontal and vertical alignment go through the same call, but libxlsxwriter keeps
    // them separately, so the second does not undo the first.
    switch (f.horizontalAlignment()) {
    case HorizontalAlignment::General: break;
    case HorizontalAlignment::Left: format_set_align(x, LXW_ALIGN_LEFT); break;
    case HorizontalAlignment::Center: format_set_align(x, LXW_ALIGN_CENTER); break;
    case HorizontalAlignment::Right: format_set_align(x, LXW_ALIGN_RIGHT); break;
    case HorizontalAlignment::Fill: format_set_align(x, LXW_ALIGN_FILL); break;
    case HorizontalAlignment::Justify: format_set_align(x, LXW_ALIGN_JUSTIFY); break;
    case HorizontalAlignment::CenterAcross: format_set_align(x, LXW_ALIGN_CENTER_ACROSS); break;
    }
    switch (f.verticalAlignment()) {
    case VerticalAlignment::Bottom: break;
    case VerticalAlignment::Center: format_set_align(x, LXW_ALIGN_VERTICAL_CENTER); break;
    case VerticalAlignment::Top: format_set_align(x, LXW_ALIGN_VERTICAL_TOP); break;
    case VerticalAlignment::Justify: format_set_align(x, LXW_ALIGN_VERTICAL_JUSTIFY); break;
    }
    if (f.wrapText())
        format_set_text_wrap(x);
    // Stored under the adjusted f, the value the search above compares with; storing cell.format()
    // would make each date cell miss and add a new format.
    m_formats.emplace_back(f, x);
    return x;
}

// Builds the whole workbook in libxlsxwriter, sheet by sheet, and has it written by
// workbook_close(). Returns false with *reason set if a step fails; the file at path may then be
// partial, and the caller discards it.
bool XlsxWriter::run(const QString &path, QString *reason)
{
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook_options options{};
    // Constant-memory mode accepts rows only in ascending order. Here all row heights of a sheet
    // are set before its first cell, which that mode would not allow.
    options.constant_memory = LXW_FALSE;
    options.use_zip64 = LXW_TRUE;
    m_wb = workbook_new_opt(file.constData(), &options);
    if (!m_wb) {
        *reason = u"the workbook could not be created"_s;
        return false;
    }
    lxw_error err = LXW_NO_ERROR;
    for (int i = 0; i < m_book.sheetCount() && err == LXW_NO_ERROR; ++i) {
        const Sheet *sheet = m_book.sheet(i);
        lxw_worksheet *ws = workbook_add_worksheet(m_wb, sheet->name().toUtf8().constData());
        if (!ws) {
            *reason = u"the sheet \""_s + sheet->name() + u"\" could not be added"_s;
            // Closing is also what frees the workbook, so this early exit needs it as well.
            workbook_close(m_wb);
            return false;
        }
        if (i == m_book.activeSheetIndex())
            worksheet_activate(ws);
        for (const auto &[column, width] : sheet->columnWidths())
            worksheet_set_column(ws, lxw_col_t(column), lxw_col_t(column), width, nullptr);
        for (const auto &[row, height] : sheet->rowHeights())
            worksheet_set_row(ws, lxw_row_t(row), height, nullptr);
        for (const Row &row : sheet->rows()) {
            const lxw_row_t r = lxw_row_t(row.index());
            for (const Cell &cell : row.cells()) {
                const lxw_col_t c = lxw_col_t(cell.column());
                lxw_format *fmt = formatFor(cell);
                const Value v = cell.value();
                // The format has no error value for a circular reference, so it is stored as
                // #REF!.
                const ErrorCode e = v.errorCode() == ErrorCode::Circular ? ErrorCode::Ref : v.errorCode();
                if (const Formula *f = Formula::of(cell)) {
                    // The computed result goes with the formula: readers that do not
                    // recalculate show what is stored.
                    const QByteArray text = (u'=' + printFormula(f->tree())).toUtf8();
                    switch (v.kind()) {
                    case ValueKind::Number:
                    case ValueKind::DateTime:
                        err = worksheet_write_formula_num(ws, r, c, text.constData(), fmt, v.numberValue());
                        break;
                    case ValueKind::Boolean:
                        // Stored as a number, so a reader that does not recalculate shows 1 or 0
                        // rather than TRUE or FALSE.
                        err = worksheet_write_formula_num(ws, r, c, text.constData(), fmt, v.booleanValue() ? 1 : 0);
                        break;
                    case ValueKind::Text:
                        err = worksheet_write_formula_str(ws, r, c, text.constData(), fmt, utf8(v.textValue()).constData());
                        break;
                    case ValueKind::Error:
                        err = worksheet_write_formula_str(ws, r, c, text.constData(), fmt, errorText(e).toUtf8().constData());
                        break;
                    case ValueKind::Empty:
                        // An empty string is stored as the result, since a numeric one would show
                        // as 0.
                        err = worksheet_write_formula_str(ws, r, c, text.constData(), fmt, "");
                        break;
                    }
                } else {
                    switch (v.kind()) {
                    case ValueKind::Empty:
                        // An empty cell matters only for its format, such as a fill; without one
                        // nothing is written.
                        if (fmt)
                            err = worksheet_write_blank(ws, r, c, fmt);
                        break;
                    case ValueKind::Number:
                    case ValueKind::DateTime:
                        err = worksheet_write_number(ws, r, c, v.numberValue(), fmt);
                        break;
                    case ValueKind::Text:
                        if (v.textValue().isEmpty())
                            err = worksheet_write_blank(ws, r, c, fmt);
                        else
                            err = worksheet_write_string(ws, r, c, utf8(v.textValue()).constData(), fmt);
                        break;
                    case ValueKind::Boolean:
                        err = worksheet_write_boolean(ws, r, c, v.booleanValue(), fmt);
                        break;
                    case ValueKind::Error: {
                        const QByteArray t = errorText(e).toUtf8();
                        // An error constant is written as a formula that yields it, because
                        // libxlsxwriter has no call for error cells: #N/A becomes "=#N/A" with
                        // "#N/A" as its stored result.
                        err = worksheet_write_formula_str(ws, r, c, QByteArray("=" + t).constData(), fmt, t.constData());
                        break;
                    }
                    }
                }
                // Leaves the cell loop; the test below leaves the row loop and the condition of
                // the outer loop stops further sheets, so err keeps the first failure.
                if (err != LXW_NO_ERROR)
                    break;
            }
            if (err != LXW_NO_ERROR)
                break;
        }
    }
    // Runs after a failed cell too, as it releases the workbook. Its own error is reported only if
    // no earlier one is waiting, since the first is nearer the cause.
    const lxw_error closed = workbook_close(m_wb);
    if (err == LXW_NO_ERROR)
        err = closed;
    if (err != LXW_NO_ERROR) {
        *reason = QString::fromUtf8(lxw_strerror(err));
        return false;
    }
    return true;
}

} // namespace

bool XlsxFormat::writeFile(const Workbook &book, const QString &path)
{
    // Written beside the file and moved over it only when whole: a failed
    // write leaves the old file as it was.
    const QFileInfo info(path);
    // The same folder keeps the final rename within one file system. The X's are replaced by a
    // unique suffix, and the destructor deletes the file unless replaceWithWholeZip() turned that
    // off.
    QTemporaryFile temp(info.absoluteDir().filePath(u"."_s + info.fileName() + u".XXXXXX"_s));
    if (!temp.open()) {
        fail(u"cannot create a file in the folder: "_s + temp.errorString());
        return false;
    }
    // Only the name is needed from here on: libxlsxwriter opens the path itself.
    temp.close();
    QString reason;
    XlsxWriter writer(book);
    // The order matters: the template step rewrites the finished package, and the check for
    // wholeness must see the bytes that will be moved. The first failure skips the rest and leaves
    // its reason.
    if (!writer.run(temp.fileName(), &reason) || (m_template && !markAsTemplate(temp.fileName(), &reason))
        || !replaceWithWholeZip(temp, path, &reason)) {
        fail(reason);
        return false;
    }
    return true;
}

} // namespace sheet::formats
