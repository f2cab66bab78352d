/*
 * Files every formula cell under the cells it reads, so that a changed cell leads to the formulas
 * reading it directly. Adding and removing pick one of three stores by the shape of each range, so
 * removal must get the same precedents as the addition did, or entries stay behind. A lookup asks
 * all three stores, since a cell can be read in each of these ways.
 */
#include "sheet/formula/DependencyGraph.h"

#include <algorithm>

namespace sheet {

void DependencyGraph::add(const CellKey &f, const std::vector<Precedent> &precedents)
{
    for (const Precedent &p : precedents) {
        const CellRange &r = p.range;
        if (r.isSingleCell()) {
            m_single[CellKey{p.sheetId, r.top, r.left}].push_back(f);
        } else if (r.rowCount() <= BucketRows) {
            // A range over rows 2 to 4 makes three entries, so a lookup finds it in the bucket of
            // the cell's own row.
            for (int row = r.top; row <= r.bottom; ++row)
                m_rowBuckets[RowKey{p.sheetId, row}].push_back({r, f});
        } else {
            m_tall[p.sheetId].push_back({r, f});
        }
    }
}

void DependencyGraph::remove(const CellKey &f, const std::vector<Precedent> &precedents)
{
    // Takes out one entry per call: a range listed twice in the precedents was filed twice, and
    // the pass over that list removes both.
    auto eraseEntry = [&](std::vector<RangeEntry> &v, const CellRange &r) {
        auto it = std::find_if(v.begin(), v.end(), [&](const RangeEntry &e) { return e.dependent == f && e.range == r; });
        if (it != v.end())
            v.erase(it);
    };
    for (const Precedent &p : precedents) {
        const CellRange &r = p.range;
        if (r.isSingleCell()) {
            auto it = m_single.find(CellKey{p.sheetId, r.top, r.left});
            if (it == m_single.end())
                continue;
            auto pos = std::find(it->begin(), it->end(), f);
            if (pos != it->end())
                it->erase(pos);
            if (it->empty())
                m_single.erase(it);
        } else if (r.rowCount() <= BucketRows) {
            for (int row = r.top; row <= r.bottom; ++row) {
                auto it = m_rowBuckets.find(RowKey{p.sheetId, row});
                if (it == m_rowBuckets.end())
                    continue;
                eraseEntry(*it, r);
                if (it->empty())
                    m_rowBuckets.erase(it);
            }
        } else {
            auto it = m_tall.find(p.sheetId);
            if (it != m_tall.end())
                eraseEntry(*it, r);
        }
    }
}

void DependencyGraph::clear()
{
    m_single.clear();
    m_rowBuckets.clear();
    m_tall.clear();
}

// A formula comes out once per matching precedent: one that reads both A1 and A1:A3 is appended
// twice for A1.
void DependencyGraph::dependentsOf(const CellKey &cell, std::vector<CellKey> &out) const
{
    auto s = m_single.constFind(cell);
    if (s != m_single.constEnd())
        out.insert(out.end(), s->begin(), s->end());
    auto b = m_rowBuckets.constFind(RowKey{cell.sheet, cell.row});
    if (b != m_rowBuckets.constEnd())
        for (const RangeEntry &e : *b)
            if (e.range.contains(cell.row, cell.column))
                out.push_back(e.dependent);
    auto t = m_tall.constFind(cell.sheet);
    if (t != m_tall.constEnd())
        for (const RangeEntry &e : *t)
            if (e.range.contains(cell.row, cell.column))
                out.push_back(e.dependent);
}

} // namespace sheet
