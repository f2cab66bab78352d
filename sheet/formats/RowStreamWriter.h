#pragma once

#include "sheet/model/Value.h"

#include <QList>
#include <QString>

#include <memory>

namespace sheet::formats {

// Writes a table row by row, in constant memory, to .csv or .xlsx. Nothing
// appears at the path until commit() succeeds: a failure, abort() or the
// destructor before commit() leaves no file, and a file that was at the path
// stays as it was.
class RowStreamWriter
{
public:
    // For the path's extension ("csv" or "xlsx", any case); null for any other.
    static std::unique_ptr<RowStreamWriter> forPath(const QString &path);
    virtual ~RowStreamWriter();
    // Widths of the first columns in characters (xlsx only; csv ignores them). Before the first row.
    virtual void setColumnWidths(const QList<double> &widths);
    // Where a sheet is full (xlsx: 1,048,576 rows), the rows go on in a new
    // sheet named `pattern` with its number ("기록 %1": "기록 2", ...), under
    // the first row written again. Without it, a full sheet is an error.
    void setContinuation(const QString &pattern) { m_continuation = pattern; }
    // The rows one sheet holds (xlsx); lower only in tests.
    void setSheetRows(int rows) { m_sheetRows = rows; }
    // Rows that would fill more than one sheet.
    static constexpr int SheetRows = 1048576;
    virtual bool open(const QString &path) = 0;
    // One row: text, numbers and date-times (sheet::Value::dateTime, a serial day number as the model keeps it); an empty Value leaves the cell empty.
    virtual bool writeRow(const QList<sheet::Value> &values) = 0;
    virtual bool commit() = 0;
    virtual void abort() = 0;
    QString errorString() const; // names the file and the reason, like SheetFormat::errorString

protected:
    // Starts writing `path`: forgets an earlier error, and false (with the
    // error set) when the path cannot take a file at all.
    bool begin(const QString &path);
    // Records why writing failed, drops what was written (abort()) and
    // returns false; later rows are refused.
    bool fail(const QString &reason);
    bool failed() const { return !m_error.isEmpty(); }

    QString m_path;
    QList<double> m_widths;
    QString m_continuation;
    int m_sheetRows = SheetRows;

private:
    QString m_error;
};

} // namespace sheet::formats
