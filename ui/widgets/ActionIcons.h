#pragma once

#include <QIcon>

// The pictures of the toolbar and menus, drawn as simple line art so that
// they stay sharp at any scale.
namespace ActionIcons {
enum class Kind { PageSetup, Preview, Print, Designer, AntiAliasing, Exit, About, Open, Save, Cut, Copy, Paste };
QIcon icon(Kind kind);
} // namespace ActionIcons
