#pragma once

#include "sheet/formats/SheetFormat.h"

namespace sheet::formats {

// The OpenDocument spreadsheet (.ods), read only: content.xml with its repeated
// rows and cells, value types and formulas converted from their own syntax.
class OdsFormat : public SheetFormat
{
public:
    QString description() const override;
    QStringList extensions() const override;
    bool canRead() const override { return true; }
    bool canWrite() const override { return false; }
    bool readBytes(const QByteArray &data, BookData &out) override;

    // "of:=SUM([.A1:.B2])" -> "SUM(A1:B2)"; empty when it cannot be converted.
    static QString convertFormula(const QString &odf);
};

} // namespace sheet::formats
