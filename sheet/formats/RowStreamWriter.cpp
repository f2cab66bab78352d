#include "sheet/formats/RowStreamWriter.h"

#include "sheet/formats/ZipCommit.h"

#include "platform/TextCodec.h"
#include "sheet/formats/TextFormats.h"
#include "sheet/formats/XlsxText.h"
#include "sheet/model/CellRange.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace sheet::formats {

namespace {

// Date-times always with their time, which the model's text leaves out at
// midnight: a column of them then reads alike in every row. Times alone and
// serials outside the dates keep the model's text.
QString fullDateTimeText(double serial)
{
    QString text = dateTimeText(serial);
    if (text.size() == 10 && text[4] == u'-' && text[7] == u'-')
        text += u" 00:00:00"_s;
    return text;
}

QString errorValueText(const Value &v)
{
    return errorText(v.errorCode() == ErrorCode::Circular ? ErrorCode::Ref : v.errorCode());
}

// A text a spreadsheet program would run as a formula when it opens the
// file: "=", "@", "+", "-", a tab or a carriage return first, unless the
// whole text is a number (+12145550100 stays a number).
bool runsAsFormula(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    if (first != u'=' && first != u'@' && first != u'+' && first != u'-' && first != u'\t' && first != u'\r')
        return false;
    static const QRegularExpression number(u"^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"_s);
    return !number.match(text).hasMatch();
}

// --- .csv

class CsvRowWriter final : public RowStreamWriter
{
public:
    ~CsvRowWriter() override { abort(); }
    bool open(const QString &path) override;
    bool writeRow(const QList<Value> &values) override;
    bool commit() override;
    void abort() override;

private:
    bool flush();

    // Rows collect as text up to about this many characters before they are
    // encoded and written.
    static constexpr qsizetype ChunkSize = 64 * 1024;
    std::unique_ptr<QSaveFile> m_file;
    QString m_buffer;
    QStringList m_fields; // kept between rows for its capacity
    bool m_started = false; // the byte-order mark is out
};

bool CsvRowWriter::open(const QString &path)
{
    abort();
    if (!begin(path))
        return false;
    m_file = std::make_unique<QSaveFile>(path);
    if (!m_file->open(QIODevice::WriteOnly))
        return fail(m_file->errorString());
    m_started = false;
    m_buffer.reserve(ChunkSize + ChunkSize / 4);
    return true;
}

bool CsvRowWriter::writeRow(const QList<Value> &values)
{
    if (failed())
        return false;
    if (!m_file)
        return fail(u"the file is not open"_s);
    m_fields.clear();
    for (const Value &v : values) {
        switch (v.kind()) {
        case ValueKind::DateTime: m_fields << fullDateTimeText(v.numberValue()); break;
        case ValueKind::Error: m_fields << errorValueText(v); break;
        case ValueKind::Text:
            m_fields << (runsAsFormula(v.textValue()) ? u'\'' + v.textValue() : v.textValue());
            break;
        default: m_fields << v.toCellText(); break;
        }
    }
    appendDelimitedRow(m_buffer, m_fields, u',');
    return m_buffer.size() < ChunkSize || flush();
}

bool CsvRowWriter::flush()
{
    // The first chunk carries the byte-order mark, even when no row came.
    const QByteArray bytes = TextCodec::encode(m_buffer, m_started ? TextCodec::Encoding::Utf8
                                                                   : TextCodec::Encoding::Utf8Bom);
    m_started = true;
    m_buffer.resize(0); // keeps the capacity for the next chunk
    if (m_file->write(bytes) != bytes.size())
        return fail(m_file->errorString());
    return true;
}

bool CsvRowWriter::commit()
{
    if (failed())
        return false;
    if (!m_file)
        return fail(u"the file is not open"_s);
    if (!flush())
        return false;
    if (!m_file->commit())
        return fail(m_file->errorString());
    m_file.reset();
    return true;
}

void CsvRowWriter::abort()
{
    // An uncommitted QSaveFile removes its temporary file and leaves the target alone.
    m_file.reset();
    m_buffer = QString();
    m_started = false;
}

// --- .xlsx

class XlsxRowWriter final : public RowStreamWriter
{
public:
    explicit XlsxRowWriter(const QString &sheetName = u"History"_s) : m_sheetName(sheetName) {}
    ~XlsxRowWriter() override { abort(); }
    bool open(const QString &path) override;
    bool writeRow(const QList<Value> &values) override;
    bool commit() override;
    void abort() override;

private:
    // The next sheet, the first one's rows going on; false with the error set.
    bool nextSheet();

    QString m_sheetName;
    QList<Value> m_firstRow; // written again at the top of each further sheet
    QList<lxw_worksheet *> m_sheets;
    // Reserves the name beside the target that the workbook is written to, so
    // that committing is a rename within the folder.
    std::unique_ptr<QTemporaryFile> m_temp;
    QByteArray m_tmpdir; // the library keeps the pointer
    lxw_workbook *m_wb = nullptr;
    lxw_worksheet *m_ws = nullptr;
    lxw_format *m_dateFormat = nullptr;
    int m_row = 0;
};

bool XlsxRowWriter::open(const QString &path)
{
    abort();
    if (!begin(path))
        return false;
    const QFileInfo info(path);
    m_temp = std::make_unique<QTemporaryFile>(info.absoluteDir().filePath(u"."_s + info.fileName() + u".XXXXXX"_s));
    if (!m_temp->open())
        return fail(u"cannot create a file in the folder: "_s + m_temp->errorString());
    m_temp->close();
    // Constant memory: each row goes to a file in the system's temporary
    // folder as soon as the next one starts.
    m_tmpdir = QFile::encodeName(QDir::tempPath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = m_tmpdir.data();
    options.use_zip64 = LXW_TRUE;
    m_wb = workbook_new_opt(QFile::encodeName(m_temp->fileName()).constData(), &options);
    if (!m_wb)
        return fail(u"the workbook could not be created"_s);
    m_ws = workbook_add_worksheet(m_wb, m_sheetName.toUtf8().constData());
    if (!m_ws)
        return fail(u"the sheet \""_s + m_sheetName + u"\" could not be added"_s);
    m_sheets = {m_ws};
    m_firstRow.clear();
    m_dateFormat = workbook_add_format(m_wb);
    format_set_num_format(m_dateFormat, "yyyy-mm-dd hh:mm:ss");
    m_row = 0;
    return true;
}

bool XlsxRowWriter::nextSheet()
{
    const QString name = m_continuation.arg(m_sheets.size() + 1);
    m_ws = workbook_add_worksheet(m_wb, name.toUtf8().constData());
    if (!m_ws)
        return fail(u"the sheet \""_s + name + u"\" could not be added"_s);
    m_sheets << m_ws;
    m_row = 0;
    const QList<Value> first = m_firstRow;
    return writeRow(first);
}

bool XlsxRowWriter::writeRow(const QList<Value> &values)
{
    if (failed())
        return false;
    if (!m_wb)
        return fail(u"the file is not open"_s);
    // Checked here because a row of empty cells reaches no library call.
    if (m_row >= m_sheetRows) {
        if (m_continuation.isEmpty())
            return fail(u"a sheet holds at most 1,048,576 rows"_s);
        if (!nextSheet())
            return false;
    }
    if (m_sheets.size() == 1 && m_row == 0)
        m_firstRow = values;
    if (values.size() > MaxColumns)
        return fail(u"a sheet holds at most 16,384 columns"_s);
    const lxw_row_t r = lxw_row_t(m_row);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const Value &v = values[i];
        const lxw_col_t c = lxw_col_t(i);
        lxw_error err = LXW_NO_ERROR;
        auto writeError = [&](const QString &text) {
            const QByteArray t = text.toUtf8();
            return worksheet_write_formula_str(m_ws, r, c, QByteArray("=" + t).constData(), nullptr, t.constData());
        };
        switch (v.kind()) {
        case ValueKind::Empty:
            break;
        case ValueKind::Text:
            if (!v.textValue().isEmpty())
                err = worksheet_write_string(m_ws, r, c, xlsxCellText(v.textValue()).toUtf8().constData(),
                                             nullptr);
            break;
        case ValueKind::Number:
        case ValueKind::DateTime:
            // The file has no way to hold infinities and NaN as numbers.
            if (!std::isfinite(v.numberValue()))
                err = writeError(errorText(ErrorCode::Num));
            else
                err = worksheet_write_number(m_ws, r, c, v.numberValue(), v.isDateTime() ? m_dateFormat : nullptr);
            break;
        case ValueKind::Boolean:
            err = worksheet_write_boolean(m_ws, r, c, v.booleanValue(), nullptr);
            break;
        case ValueKind::Error:
            err = writeError(errorValueText(v));
            break;
        }
        if (err != LXW_NO_ERROR)
            return fail(QString::fromUtf8(lxw_strerror(err)));
    }
    ++m_row;
    return true;
}

bool XlsxRowWriter::commit()
{
    if (failed())
        return false;
    if (!m_wb)
        return fail(u"the file is not open"_s);
    // Column widths go out with the sheet's other settings when it is closed,
    // after the rows.
    for (lxw_worksheet *sheet : std::as_const(m_sheets))
        for (qsizetype i = 0; i < m_widths.size() && i < MaxColumns; ++i)
            if (m_widths[i] > 0)
                worksheet_set_column(sheet, lxw_col_t(i), lxw_col_t(i), m_widths[i], nullptr);
    const lxw_error err = workbook_close(m_wb);
    m_wb = nullptr;
    m_ws = nullptr;
    if (err != LXW_NO_ERROR)
        return fail(QString::fromUtf8(lxw_strerror(err)));
    QString reason;
    if (!replaceWithWholeZip(*m_temp, m_path, &reason))
        return fail(reason);
    m_temp.reset();
    return true;
}

void XlsxRowWriter::abort()
{
    // The library lets go of its temporary files only when the workbook is
    // closed, which writes it out; the file it writes is then removed.
    if (m_wb)
        workbook_close(m_wb);
    m_wb = nullptr;
    m_ws = nullptr;
    m_sheets.clear();
    m_dateFormat = nullptr;
    m_temp.reset();
}

} // namespace

// --- RowStreamWriter

std::unique_ptr<RowStreamWriter> RowStreamWriter::forPath(const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == u"csv")
        return std::make_unique<CsvRowWriter>();
    if (ext == u"xlsx")
        return std::make_unique<XlsxRowWriter>();
    return nullptr;
}

RowStreamWriter::~RowStreamWriter() = default;

void RowStreamWriter::setColumnWidths(const QList<double> &widths)
{
    m_widths = widths;
}

QString RowStreamWriter::errorString() const
{
    return m_error;
}

bool RowStreamWriter::begin(const QString &path)
{
    m_path = path;
    m_error.clear();
    const QFileInfo info(path);
    if (!info.absoluteDir().exists())
        return fail(u"the folder does not exist"_s);
    if (info.exists() && !info.isFile())
        return fail(u"the name belongs to a folder or device"_s);
    return true;
}

bool RowStreamWriter::fail(const QString &reason)
{
    m_error = u"Cannot save \""_s + QDir::toNativeSeparators(m_path) + u"\": "_s + reason;
    abort();
    return false;
}

} // namespace sheet::formats
