// Fuzz target for the OpenDocument spreadsheet reader (zip, content.xml,
// repeated rows and cells, value types, formulas in their own syntax).
// Input: the bytes of a file. Invariants: nothing crashes, hangs or grows without
// bound, and what the reader accepts loads into a workbook.
#include "sheet/formats/OdsFormat.h"
#include "sheet/model/Workbook.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4 * 1024 * 1024)
        return 0;
    sheet::formats::setInflateLimit(64 * 1024 * 1024);
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    sheet::formats::OdsFormat format;
    sheet::formats::BookData book;
    if (format.readBytes(bytes, book)) {
        sheet::Workbook workbook;
        sheet::formats::SheetFormat::apply(std::move(book), workbook);
    }
    return 0;
}
