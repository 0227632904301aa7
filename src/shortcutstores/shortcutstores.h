#pragma once

#include "desktopshortcuts.h"

#include <memory>

// The three desktops' stores, each in a file of its own.
namespace Shortcuts {

[[nodiscard]] std::unique_ptr<ShortcutStore> MakeGnomeStore();
[[nodiscard]] std::unique_ptr<ShortcutStore> MakeXfceStore();
[[nodiscard]] std::unique_ptr<ShortcutStore> MakeKdeStore();

} // namespace Shortcuts
