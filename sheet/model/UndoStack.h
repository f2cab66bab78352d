#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace sheet {

class Workbook;

// An edit of the workbook that can be undone and done again.
class UndoCommand
{
public:
    virtual ~UndoCommand() = default;
    virtual QString text() const = 0;
    virtual void redo(Workbook &book) = 0;
    virtual void undo(Workbook &book) = 0;
    // Commands of the same id (not -1) may fold a following one into themselves,
    // so that typing into one cell is a single step.
    virtual int mergeId() const { return -1; }
    virtual bool mergeWith(const UndoCommand &) { return false; }
};

// The workbook's undo history (Qt's own stack lives in Qt Gui, which the core
// does not link).
class UndoStack
{
public:
    explicit UndoStack(Workbook &book) : m_book(book) {}

    void push(std::unique_ptr<UndoCommand> command);     // does it, then records it
    void pushDone(std::unique_ptr<UndoCommand> command); // records an edit already done
    bool canUndo() const { return m_index > 0; }
    bool canRedo() const { return m_index < m_commands.size(); }
    void undo();
    void redo();
    QString undoText() const;
    QString redoText() const;
    int count() const { return int(m_commands.size()); }
    int index() const { return int(m_index); }
    void clear();
    void setLimit(int limit) { m_limit = limit > 0 ? size_t(limit) : 0; }

    // Off by default: every edit is its own step. On (the window that shows the
    // book turns it on), an edit folds into the step before it when both are of
    // the same kind and place (mergeId, mergeWith) and no closeStep() came between.
    void setMerging(bool on) { m_merging = on; m_open = false; }
    bool merging() const { return m_merging; }
    // The next edit starts a step of its own: the user left the cell or the text bar.
    void closeStep() { m_open = false; }

private:
    void record(std::unique_ptr<UndoCommand> command);

    Workbook &m_book;
    std::vector<std::unique_ptr<UndoCommand>> m_commands;
    size_t m_index = 0;
    size_t m_limit = 100;
    bool m_merging = false;
    bool m_open = false; // the last step may still take the next edit
};

} // namespace sheet
