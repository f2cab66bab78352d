#pragma once

#include "sheet/formula/Formula.h"
#include "sheet/model/CellRange.h"
#include "sheet/model/FormulaEngine.h"

#include <QHash>

#include <vector>

namespace sheet {

// Who reads what: for each cell, the formula cells whose precedents cover it.
// Single-cell references are hashed; ranges of a few rows are filed under each of
// their rows; taller ranges are kept in a list that every lookup scans.
class DependencyGraph
{
public:
    void add(const CellKey &formulaCell, const std::vector<Precedent> &precedents);
    void remove(const CellKey &formulaCell, const std::vector<Precedent> &precedents);
    void clear();
    // Appends the formula cells that read `cell` directly.
    void dependentsOf(const CellKey &cell, std::vector<CellKey> &out) const;

private:
    struct RangeEntry {
        CellRange range;
        CellKey dependent;
    };
    struct RowKey {
        int sheet;
        int row;
        friend bool operator==(const RowKey &, const RowKey &) = default;
        friend size_t qHash(const RowKey &k, size_t seed = 0) { return qHashMulti(seed, k.sheet, k.row); }
    };
    static constexpr int BucketRows = 64;

    QHash<CellKey, std::vector<CellKey>> m_single;
    QHash<RowKey, std::vector<RangeEntry>> m_rowBuckets;
    QHash<int, std::vector<RangeEntry>> m_tall; // by sheet id
};

} // namespace sheet
