/*
 * Runs edits and keeps them in one line of history, split at m_index: commands below it can be
 * undone, those from it on can be redone. Recording a new step drops the redoable part.
 */
#include "sheet/model/UndoStack.h"

namespace sheet {

void UndoStack::push(std::unique_ptr<UndoCommand> command)
{
    command->redo(m_book);
    record(std::move(command));
}

void UndoStack::pushDone(std::unique_ptr<UndoCommand> command)
{
    record(std::move(command));
}

void UndoStack::record(std::unique_ptr<UndoCommand> command)
{
    // Folding needs the last command to be the current one; undo and redo close the step, so an
    // edit after them stands alone.
    if (m_merging && m_open && m_index > 0 && m_index == m_commands.size()) {
        UndoCommand &last = *m_commands[m_index - 1];
        if (last.mergeId() != -1 && last.mergeId() == command->mergeId() && last.mergeWith(*command))
            return;
    }
    m_open = true;
    m_commands.resize(m_index);
    m_commands.push_back(std::move(command));
    // Over the limit the oldest steps go; a limit of 0 keeps all.
    if (m_limit && m_commands.size() > m_limit)
        m_commands.erase(m_commands.begin(), m_commands.begin() + std::ptrdiff_t(m_commands.size() - m_limit));
    m_index = m_commands.size();
}

void UndoStack::undo()
{
    if (!canUndo())
        return;
    m_open = false;
    --m_index;
    m_commands[m_index]->undo(m_book);
}

void UndoStack::redo()
{
    if (!canRedo())
        return;
    m_open = false;
    m_commands[m_index]->redo(m_book);
    ++m_index;
}

QString UndoStack::undoText() const
{
    return canUndo() ? m_commands[m_index - 1]->text() : QString();
}

QString UndoStack::redoText() const
{
    return canRedo() ? m_commands[m_index]->text() : QString();
}

void UndoStack::clear()
{
    m_commands.clear();
    m_index = 0;
    m_open = false;
}

} // namespace sheet
