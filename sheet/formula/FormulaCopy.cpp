/*
 * Adapts a typed formula to a copy dRow and dCol away by parsing, shifting and reprinting it; text
 * that cannot be parsed comes back unchanged.
 */
#include "sheet/formula/FormulaParser.h"
#include "sheet/model/RangeEdits.h"

namespace sheet {

QString shiftedFormulaText(const QString &typed, int dRow, int dCol)
{
    if (!typed.startsWith(u'=') || (dRow == 0 && dCol == 0))
        return typed;
    ParseResult parsed = parseFormula(typed);
    if (!parsed.ok())
        return typed;
    shiftRelativeReferences(parsed.tree, dRow, dCol);
    return u'=' + printFormula(*parsed.tree);
}

} // namespace sheet
