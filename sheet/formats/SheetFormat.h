#pragma once

#include "sheet/model/CellFormat.h"
#include "sheet/model/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace sheet {
class Workbook;
}

namespace sheet::formats {

// What a reader found, kept apart from the workbook so that a file that fails
// half-way leaves the open workbook as it was.
struct CellData {
    enum class Kind : quint8 { Value, Formula, Typed };
    int row = 0;
    int column = 0;
    Kind kind = Kind::Value;
    Value value;       // Value: the value; Formula: the result stored in the file
    QString text;      // Formula: formula text without "="; Typed: the text as typed
    CellFormat format;
};

struct SheetData {
    QString name;
    std::vector<CellData> cells;
    std::map<int, double> columnWidths; // characters
    std::map<int, double> rowHeights;   // points
};

struct BookData {
    std::vector<SheetData> sheets;
    int activeSheet = 0;
};

// Readers stop at this many cells: a hostile file must not make the model
// exhaust memory.
inline constexpr qint64 MaxCellsPerFile = 20'000'000;

// Largest inflated size of one part of a zip container.
qint64 inflateLimit();
void setInflateLimit(qint64 bytes); // for tests of the limit

// One file format: reads into BookData, writes from a workbook. Reading and
// writing through the path functions never change the workbook or the file
// on failure; errorString() then names the file and the reason.
class SheetFormat
{
public:
    virtual ~SheetFormat();

    virtual QString description() const = 0;  // "Excel 97-2003 Workbook"
    virtual QStringList extensions() const = 0; // without dots, lower case
    virtual bool canRead() const = 0;
    virtual bool canWrite() const = 0;

    // "Excel 97-2003 Workbook (*.xls)"
    QString filter() const;

    // Replaces the workbook with the file's sheets; on failure the workbook stays.
    bool read(const QString &path, Workbook &book);
    // Writes to a temporary file beside `path` and replaces `path` only when that
    // succeeded.
    bool write(const Workbook &book, const QString &path);
    QString errorString() const { return m_error; }

    // The reader proper, on the file's bytes (also what the fuzz targets call).
    virtual bool readBytes(const QByteArray &data, BookData &out);

    // Loads read data into the workbook, replacing what it held; recalculates.
    static void apply(BookData &&data, Workbook &book);

protected:
    // Writes the whole file at `path` (a fresh temporary file). On failure sets
    // reason() and returns false.
    virtual bool writeFile(const Workbook &book, const QString &path);
    // Default read path: reads the file into memory and calls readBytes.
    virtual bool readFile(const QString &path, BookData &out);

    // Why the current operation failed, without the file name.
    void fail(const QString &reason) { m_reason = reason; }
    const QString &reason() const { return m_reason; }
    // The name reading gives to a single-sheet file's sheet.
    QString m_baseName;

private:
    QString m_reason;
    QString m_error;
};

// The formats the workbook can be opened from and saved to.
class FormatRegistry
{
public:
    // A fresh instance of the format for the file's extension, or null.
    static std::unique_ptr<SheetFormat> forPath(const QString &path, bool forWriting);
    // Open dialog filters: "All Supported (...)" first, then one per format.
    static QStringList openFilters();
    // Save dialog filters, the default (.xls) first; no "All Supported".
    static QStringList saveFilters();
    static QStringList readableExtensions();
    static QStringList writableExtensions();

    // Load and save by extension. On failure *error names the file and the reason.
    static bool load(const QString &path, Workbook &book, QString *error);
    static bool save(const Workbook &book, const QString &path, QString *error);
};

// Helpers the formats share.
// Whether a built-in number format id of the binary and XML formats shows a date
// or time (including the East Asian date formats 27-36 and 50-58).
bool isBuiltinDateFormat(int id);
// The code of a built-in number format id; empty when unknown.
QString builtinNumberFormat(int id);
// A sheet name the workbook accepts, made from what a file holds.
QString sanitizeSheetName(const QString &name);

} // namespace sheet::formats
