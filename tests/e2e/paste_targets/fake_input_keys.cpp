// fake_input_keys: keys through KWin's fake input, from a device of its own, as another
// keyboard of the user's. KWin lets only a program that its installed desktop entry
// names use it.
//
//   fake_input_keys hold KEY    presses KEY (an evdev key number), says "held" once KWin
//                               has it, and lets go once standard input ends
//   fake_input_keys press KEY   presses and lets go of KEY
//
// Exits with 1 when the compositor offers no fake input.
#include "fake-input-client-protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <wayland-client.h>

namespace {

struct Found {
    org_kde_kwin_fake_input* input = nullptr;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        static_cast<Found*>(data)->input = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
            registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
}

void GlobalRemove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};

void Key(wl_display* display, org_kde_kwin_fake_input* input, uint32_t key, bool pressed) {
    org_kde_kwin_fake_input_keyboard_key(input, key, pressed ? 1 : 0);
    wl_display_roundtrip(display); // KWin has taken it
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 ||
        (std::string_view(argv[1]) != "hold" && std::string_view(argv[1]) != "press")) {
        std::fprintf(stderr, "usage: fake_input_keys hold|press KEY\n");
        return 2;
    }
    const auto key = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "fake_input_keys: no Wayland display\n");
        return 1;
    }
    Found found;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &found);
    wl_display_roundtrip(display);
    if (found.input == nullptr) {
        std::fprintf(stderr, "fake_input_keys: the compositor offers no fake input\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(found.input, "pomutaro tests", "another keyboard");
    Key(display, found.input, key, true);
    if (std::string_view(argv[1]) == "hold") {
        std::printf("held\n");
        std::fflush(stdout);
        char buffer[64];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    }
    Key(display, found.input, key, false);
    org_kde_kwin_fake_input_destroy(found.input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
