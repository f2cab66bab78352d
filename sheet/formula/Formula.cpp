/*
 * Turns formula text into the object a cell holds, or null when it does not parse, and marks
 * formulas that call TODAY or NOW as volatile.
 */
#include "sheet/formula/Formula.h"

#include "sheet/formula/FormulaParser.h"

using namespace Qt::StringLiterals;

namespace sheet {

Formula::Formula(const QString &text, FormulaTree tree)
    : CellFormula(text), m_tree(std::move(tree))
{
    forEachNode(*m_tree, [this](const FormulaNode &n) {
        if (n.type == FormulaNode::Type::Function && (n.text == u"TODAY"_s || n.text == u"NOW"_s))
            m_volatile = true;
    });
}

std::unique_ptr<CellFormula> parseCellFormula(const QString &text)
{
    ParseResult parsed = parseFormula(text);
    if (!parsed.ok())
        return nullptr;
    // The text is kept without its leading equals sign; input lacking one is accepted too.
    return std::make_unique<Formula>(text.startsWith(u'=') ? text.mid(1) : text, std::move(parsed.tree));
}

bool formulaParses(const QString &text)
{
    return parseFormula(text).ok();
}

} // namespace sheet
