#pragma once

#include "sheet/formats/SheetFormat.h"

namespace sheet::formats {

// The XML workbook (.xlsx) and its template (.xltx). Read by our own streaming
// reader (zip and XML parts); written through libxlsxwriter with every
// formula's computed result stored beside it.
class XlsxFormat : public SheetFormat
{
public:
    explicit XlsxFormat(bool templateFile) : m_template(templateFile) {}
    QString description() const override;
    QStringList extensions() const override;
    bool canRead() const override { return true; }
    bool canWrite() const override { return true; }
    bool readBytes(const QByteArray &data, BookData &out) override;

protected:
    bool writeFile(const Workbook &book, const QString &path) override;

private:
    bool m_template;
};

} // namespace sheet::formats
