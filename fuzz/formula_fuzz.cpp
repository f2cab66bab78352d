// Fuzz target for the formula parser, printer, reference adjusters and evaluator.
// Input: UTF-8 formula text. Invariants checked: nothing crashes or hangs, and a
// formula that parses prints to text that parses again and prints the same.
#include "sheet/formula/FormulaParser.h"
#include "sheet/model/Sheet.h"
#include "sheet/model/TypedText.h"
#include "sheet/model/Workbook.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 20000)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    sheet::ParseResult parsed = sheet::parseFormula(text);
    if (parsed.ok()) {
        const QString printed = sheet::printFormula(*parsed.tree);
        sheet::ParseResult again = sheet::parseFormula(printed);
        if (!again.ok() || sheet::printFormula(*again.tree) != printed)
            std::abort(); // the printer wrote something the parser reads differently

        sheet::FormulaTree copy = parsed.tree->clone();
        sheet::shiftRelativeReferences(copy, 3, -2);
        sheet::printFormula(*copy);
        sheet::ShiftOperation op{true, 2, -3, 0, sheet::MaxColumns - 1};
        sheet::adjustReferences(copy, op, [](const QString &) { return true; });
        sheet::printFormula(*copy);
    }

    // Typed into a small workbook (which evaluates it), next to a few values
    // and in reach of a second sheet; then rows are deleted and undone.
    sheet::Workbook book;
    book.addSheet(u"Data"_s)->setValue(0, 0, sheet::Value::number(2));
    sheet::Sheet *s = book.activeSheet();
    s->setValue(0, 0, sheet::Value::number(1));
    s->setValue(1, 0, sheet::Value::text(u"홍길동"_s));
    s->setValue(2, 0, sheet::Value::boolean(true));
    s->setFromTypedText(3, 1, text.startsWith(u'=') ? text : u'=' + text);
    s->setFromTypedText(4, 1, text);
    book.setCellText(0, 1, u"=B4"_s);
    book.deleteRows(1, 1);
    book.undoStack().undo();
    return 0;
}
