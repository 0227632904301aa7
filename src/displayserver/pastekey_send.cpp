// The paste key's route, chosen from what the session's display servers offer.
#include "pastekey.h"
#include "typing.h"
#include "waylandconnection.h"

namespace DisplayServer {
namespace {

// How long a compositor may take to answer: a bound on a hang only.
constexpr int kAnswerMs = 3000;

TypingOffers OffersOf(const WaylandConnection* wayland) {
    TypingOffers offers;
    offers.x11 = X11Answers();
    if (!wayland)
        return offers;
    offers.wayland = true;
    offers.virtualKeyboard = wayland->Offered("zwp_virtual_keyboard_manager_v1") > 0;
    offers.fakeInput = wayland->Offered("org_kde_kwin_fake_input") >= 4;
    // KDE's own globals (wlroots compositors offer KWin's server decoration too).
    offers.kwin = wayland->Offered("org_kde_plasma_shell") > 0 ||
                  wayland->Offered("kde_output_device_v2") > 0;
    return offers;
}

} // namespace

TypingOffers ReadTypingOffers(QDeadlineTimer deadline) {
    return OffersOf(WaylandConnection::Connect(deadline).get());
}

PasteKey SendPasteKey(QDeadlineTimer releaseDeadline) {
    const auto wayland = WaylandConnection::Connect(QDeadlineTimer(kAnswerMs));
    const TypingOffers offers = OffersOf(wayland.get());
    switch (ChoosePasteRoute(offers)) {
    case PasteRoute::VirtualKeyboard:
        return TypeWithVirtualKeyboard(*wayland, QDeadlineTimer(kAnswerMs));
    case PasteRoute::FakeInput:
        return TypeWithFakeInput(*wayland, QDeadlineTimer(kAnswerMs));
    case PasteRoute::XTest:
        return ExplainUntyped(TypeWithXTest(releaseDeadline), offers);
    case PasteRoute::None:
        break;
    }
    return ExplainUntyped(PasteKey::NoDisplay, offers);
}

} // namespace DisplayServer
