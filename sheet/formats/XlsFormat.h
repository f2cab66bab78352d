#pragma once

#include "sheet/formats/SheetFormat.h"

namespace sheet::formats {

// The binary workbook of 1997-2003 (.xls) and its template (.xlt): BIFF8 records
// in a compound file; reading also takes the older BIFF5 files with their code
// page. The format holds at most 65,536 rows and 256 columns per sheet.
class XlsFormat : public SheetFormat
{
public:
    static constexpr int MaxRows = 65536;
    static constexpr int MaxColumns = 256;

    explicit XlsFormat(bool templateFile) : m_template(templateFile) {}
    QString description() const override;
    QStringList extensions() const override;
    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }
    bool readBytes(const QByteArray &data, BookData &out) override;

    // The workbook as a complete file; empty with *reason set when it does not fit.
    static QByteArray toBytes(const Workbook &book, QString *reason);

protected:
    bool writeFile(const Workbook &book, const QString &path) override;

private:
    bool m_template;
};

} // namespace sheet::formats
