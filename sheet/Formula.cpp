/*
 * Takes over the parsed tree and searches it once, at construction, for the functions whose result
 * changes with time.
 */
#include "sheet/Formula.h"

using namespace Qt::StringLiterals;

namespace sheet {

Formula::Formula(const QString &text, FormulaTree tree)
    : m_text(text), m_tree(std::move(tree))
{
    // Walks the member, since the parameter has been moved from by now.
    forEachNode(*m_tree, [this](const FormulaNode &n) {
        if (n.type == FormulaNode::Type::Function && (n.text == u"TODAY"_s || n.text == u"NOW"_s))
            m_volatile = true;
    });
}

} // namespace sheet
