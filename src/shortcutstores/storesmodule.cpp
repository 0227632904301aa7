// The entry of pomutaro-shortcut-stores.so: the store of a desktop, for StoreFor.
#include "shortcutstores.h"
#include "storemodule.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) Shortcuts::ShortcutStore*
pomutaro_make_shortcut_store(Shortcuts::Desktop desktop) {
    // A C symbol carries no parameter types, so this stops the build if the signature drifts from
    // MakeStore.
    static_assert(std::is_same_v<decltype(&pomutaro_make_shortcut_store), Shortcuts::MakeStore>);
    switch (desktop) {
    case Shortcuts::Desktop::Gnome:
        // release() hands the caller a raw pointer it must own and delete.
        return Shortcuts::MakeGnomeStore().release();
    case Shortcuts::Desktop::Xfce:
        return Shortcuts::MakeXfceStore().release();
    case Shortcuts::Desktop::Kde:
        return Shortcuts::MakeKdeStore().release();
    case Shortcuts::Desktop::Unknown:
        break;
    }
    // Unknown, or a value outside the enum, gives null.
    return nullptr;
}
