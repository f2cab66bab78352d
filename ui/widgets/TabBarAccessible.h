#pragma once

// Tab bars as a screen reader reads them: only the tabs a user can see and
// reach. Qt's own interface lists every tab, also one that is hidden, and a
// hidden page's tab would then be read out although no one can open it.
namespace TabBarAccessible {

// Installs the interface for every QTabBar of the program; once is enough.
void Install();

} // namespace TabBarAccessible
