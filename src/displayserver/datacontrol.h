#pragma once

#include "posix.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The compositor's clipboard and primary selection, set and read without a window or the
// keyboard focus: ext-data-control-v1 where the compositor offers it (KWin 6.5, labwc,
// newer wlroots), else wlr-data-control-unstable-v1 (sway, wayfire, KWin 5.27). The
// objects of each protocol are driven by the same code; nothing here blocks.
namespace DisplayServer {

class WaylandConnection;

enum class Selection { Clipboard, Primary };

class DataControl {
public:
    // Called for each paste of the text offered: write the text to the descriptor, then
    // close it. The MIME type asked for is one of those offered.
    using SendHandler = std::function<void(const QByteArray& mimeType, Module1::UniqueFd fd)>;

    virtual ~DataControl() = default;

    // A data-control device for the connection's seat; nothing when the compositor offers
    // neither protocol or has no seat. Lives no longer than `connection`.
    [[nodiscard]] static std::unique_ptr<DataControl> Create(WaylandConnection& connection);

    // Makes a new source offering `mimeTypes` the selection `which`; pastes from it go to
    // `send`. The compositor takes it with the next round trip. False when the compositor
    // has no such selection (the primary selection under version 1 of the wlr protocol).
    virtual bool Offer(Selection which, const std::vector<QByteArray>& mimeTypes,
                       SendHandler send) = 0;

    // Whether the last source offered for `which` is still the selection: no other
    // program has replaced it as far as the events dispatched so far tell.
    [[nodiscard]] virtual bool Holds(Selection which) const = 0;

    // The MIME types of the clipboard's text as the compositor last announced it;
    // nothing before its first announcement, empty when the clipboard is empty.
    [[nodiscard]] virtual std::optional<std::vector<QByteArray>> ClipboardTypes() const = 0;

    // Gives up both selections: the sources go, and the selections with them when they
    // were still ours.
    virtual void Withdraw() = 0;

    // The protocol in use: "ext-data-control-v1" or "wlr-data-control-unstable-v1".
    [[nodiscard]] virtual const char* Protocol() const = 0;
};

} // namespace DisplayServer
