#pragma once

#include "desktopshortcuts.h"

// The module that holds the desktops' stores (pomutaro-shortcut-stores.so) and the one
// function it exports. The module is looked for in the folder of the program's binary
// (a build tree), then where the installation puts it.
namespace Shortcuts {

inline constexpr char kStoreModuleName[] = "pomutaro-shortcut-stores.so";
inline constexpr char kMakeStoreSymbol[] = "pomutaro_make_shortcut_store";

// Makes the store of `desktop` (never Unknown); the caller owns it. It must not outlive
// the module, which therefore stays loaded once it has been.
using MakeStore = ShortcutStore* (*)(Desktop desktop);

} // namespace Shortcuts
