// The CLIPBOARD selection on X11 with xcb alone: every xcb call of the clipboard's owner
// is in this file. The answers follow the ICCCM's selection rules as Qt's own clipboard
// answers them.
#include "x11clipboard.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <xcb/xcb.h>

namespace DisplayServer {
namespace {

// The largest piece of a text written at once: a bigger text goes in pieces (INCR) of
// this size, as Qt and GTK write them, never more than the server takes in one request.
constexpr std::uint32_t kLargestPiece = 256 * 1024;
// Room in a request for what comes before a property's value.
constexpr std::uint32_t kRequestHeaderBytes = 64;
// A reader that takes no piece for this long has gone or stopped: its transfer is
// dropped, so that the text it holds and the watch on its window are let go.
constexpr int kStalledTransferMs = 10000;
// The most atoms of a MULTIPLE request's list that are read.
constexpr std::uint32_t kLongestMultipleList = 4096; // in 32-bit units

template <typename T> struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

constexpr std::array<std::string_view, 10> kAtomNames = {
    "CLIPBOARD",
    "TARGETS",
    "MULTIPLE",
    "TIMESTAMP",
    "UTF8_STRING",
    "TEXT",
    "text/plain;charset=utf-8",
    "text/plain",
    "INCR",
    "ATOM_PAIR",
};

// The text as Latin-1, the encoding of STRING; for a text that fits it.
QByteArray Latin1Of(const QByteArray& utf8) {
    return QString::fromUtf8(utf8).toLatin1();
}

bool FitsLatin1(const QString& text) {
    return std::ranges::all_of(text, [](QChar c) { return c.unicode() < 0x100; });
}

} // namespace

struct X11Clipboard::Atoms {
    xcb_atom_t clipboard, targets, multiple, timestamp, utf8String, text, plainUtf8, plain, incr,
        atomPair;
};

// A text going to one reader in pieces.
struct X11Clipboard::Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    QByteArray data; // shares the text's bytes, or holds its Latin-1 form
    qsizetype sent = 0;
    QDeadlineTimer stalled;
};

std::unique_ptr<X11Clipboard> X11Clipboard::Connect() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::array<xcb_intern_atom_cookie_t, kAtomNames.size()> cookies{};
    for (std::size_t i = 0; i < kAtomNames.size(); ++i)
        cookies[i] = xcb_intern_atom(
            connection, 0, static_cast<std::uint16_t>(kAtomNames[i].size()), kAtomNames[i].data());
    std::array<xcb_atom_t, kAtomNames.size()> atoms{};
    for (std::size_t i = 0; i < kAtomNames.size(); ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    if (std::ranges::find(atoms, xcb_atom_t{XCB_ATOM_NONE}) != atoms.end()) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(
        connection, window,
        std::make_unique<Atoms>(Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5],
                                      atoms[6], atoms[7], atoms[8], atoms[9]})));
}

X11Clipboard::X11Clipboard(xcb_connection_t* connection, std::uint32_t window,
                           std::unique_ptr<Atoms> atoms)
    : connection_(connection), window_(window), atoms_(std::move(atoms)),
      notifier_(std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection),
                                                  QSocketNotifier::Read)) {
    const std::uint32_t largestRequest = xcb_get_maximum_request_length(connection_) * 4;
    pieceBytes_ = std::min(kLargestPiece, largestRequest - kRequestHeaderBytes);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &X11Clipboard::ReadEvents);
    stallCheck_.setSingleShot(true);
    connect(&stallCheck_, &QTimer::timeout, this, &X11Clipboard::DropStalledTransfers);
}

X11Clipboard::~X11Clipboard() {
    notifier_.reset();
    xcb_disconnect(connection_);
}

std::uint32_t X11Clipboard::Owner() const {
    const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atoms_->clipboard), nullptr));
    return reply ? reply->owner : std::uint32_t{XCB_NONE};
}

bool X11Clipboard::TakeFrom(std::uint32_t from, QString text) {
    // The time first: ownership needs a server time, and the owner is looked at as late
    // as can be, so that a program that copies meanwhile keeps what it copied.
    const std::uint32_t time = ServerTime();
    if (time == XCB_CURRENT_TIME || Owner() != from)
        return false;
    fitsLatin1_ = FitsLatin1(text);
    utf8_ = text.toUtf8();
    text = QString(); // only the UTF-8 form stays
    ownedSince_ = time;
    xcb_set_selection_owner(connection_, window_, atoms_->clipboard, time);
    if (Owner() != window_)
        return false;
    // Events read meanwhile (a SelectionClear already) wait in xcb's queue, which the
    // notifier does not see.
    QTimer::singleShot(0, this, &X11Clipboard::ReadEvents);
    return true;
}

// A server time for this moment: the time of a property change on the window.
std::uint32_t X11Clipboard::ServerTime() {
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_->timestamp,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection_);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
        const Reply<xcb_generic_event_t> owned(event);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            continue;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == window_ && change->atom == atoms_->timestamp)
            return change->time;
    }
    return XCB_CURRENT_TIME; // the connection broke
}

void X11Clipboard::ReadEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const Reply<xcb_generic_event_t> owned(event);
        HandleEvent(event);
    }
    xcb_flush(connection_);
    if (xcb_connection_has_error(connection_)) {
        lost_ = true;
        transfers_.clear();
        notifier_->setEnabled(false);
    }
    EndOnceTransfersAreDone();
}

// Once the clipboard is another's, a text under way in pieces still goes whole (its
// reader asked while the clipboard was this one's); then, or once it stalls, the end.
void X11Clipboard::EndOnceTransfersAreDone() {
    if (!lost_ || !transfers_.empty() || ended_)
        return;
    ended_ = true;
    RefuseRequestsUnderWay();
    Q_EMIT clipboardLost();
}

// Requests sent before the clipboard changed hands may still be on their way, and a
// reader whose request goes unanswered waits for ever: a round trip brings every one of
// them, and each gets its refusal.
void X11Clipboard::RefuseRequestsUnderWay() {
    if (xcb_connection_has_error(connection_))
        return;
    const Reply<xcb_get_input_focus_reply_t> roundTrip(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const Reply<xcb_generic_event_t> owned(event);
        HandleEvent(event);
    }
    xcb_flush(connection_);
}

void X11Clipboard::HandleEvent(const void* event) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    switch (generic->response_type & 0x7f) {
    case 0: { // an error: a reader's window that has gone takes its transfers along
        const auto* error = static_cast<const xcb_generic_error_t*>(event);
        if (error->error_code == XCB_WINDOW)
            DropTransfersTo(error->resource_id);
        break;
    }
    case XCB_SELECTION_REQUEST:
        Answer(event);
        break;
    case XCB_SELECTION_CLEAR: {
        // Another program took the clipboard (even one that has ended again since).
        const auto* clear = static_cast<const xcb_selection_clear_event_t*>(event);
        if (clear->selection == atoms_->clipboard && clear->owner == window_)
            lost_ = true;
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = static_cast<const xcb_property_notify_event_t*>(event);
        if (change->state == XCB_PROPERTY_DELETE)
            ContinueTransfer(change->window, change->atom);
        break;
    }
    default:
        break;
    }
}

void X11Clipboard::Answer(const void* event) {
    const auto* request = static_cast<const xcb_selection_request_event_t*>(event);
    // A requestor of the oldest kind names no property: the target names it then.
    const xcb_atom_t property =
        request->property == XCB_ATOM_NONE ? request->target : request->property;
    const bool current = request->time == XCB_CURRENT_TIME || request->time >= ownedSince_;
    const bool converted = !lost_ && request->owner == window_ &&
                           request->selection == atoms_->clipboard && current &&
                           Convert(request->requestor, request->target, property, true);
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = converted ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(connection_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
}

// Writes what `target` asks for into `property` on `requestor`; false for a target not
// served. Pieces are allowed only where one target is asked for alone.
bool X11Clipboard::Convert(std::uint32_t requestor, std::uint32_t target, std::uint32_t property,
                           bool piecesAllowed) {
    if (target == atoms_->targets) {
        // Qt's order for text, then the UTF-8 MIME type that GTK and Firefox ask for.
        std::vector<xcb_atom_t> targets = {atoms_->plain, atoms_->utf8String};
        if (fitsLatin1_)
            targets.push_back(XCB_ATOM_STRING);
        targets.insert(targets.end(), {atoms_->text, atoms_->plainUtf8, atoms_->targets,
                                       atoms_->multiple, atoms_->timestamp});
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM,
                            32, static_cast<std::uint32_t>(targets.size()), targets.data());
        return true;
    }
    if (target == atoms_->timestamp) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property,
                            XCB_ATOM_INTEGER, 32, 1, &ownedSince_);
        return true;
    }
    if (target == atoms_->multiple)
        return piecesAllowed && ConvertMultiple(requestor, property);
    return ConvertText(requestor, target, property, piecesAllowed);
}

// MULTIPLE: the property holds pairs of a target and a property; each is converted,
// and a pair that could not be has its property replaced by None.
bool X11Clipboard::ConvertMultiple(std::uint32_t requestor, std::uint32_t property) {
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, requestor, property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, kLongestMultipleList),
                               nullptr));
    if (!reply || reply->format != 32 || reply->bytes_after != 0)
        return false;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    std::vector<xcb_atom_t> pairs(values, values + xcb_get_property_value_length(reply.get()) / 4);
    if (pairs.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        if (pairs[i + 1] == XCB_ATOM_NONE || !Convert(requestor, pairs[i], pairs[i + 1], false))
            pairs[i + 1] = XCB_ATOM_NONE;
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_->atomPair,
                        32, static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
}

bool X11Clipboard::ConvertText(std::uint32_t requestor, std::uint32_t target,
                               std::uint32_t property, bool piecesAllowed) {
    // STRING is Latin-1 by definition; TEXT lets the owner choose, and gets Latin-1 where
    // the text fits it, else UTF-8. A text that does not fit Latin-1 is not offered as
    // STRING at all, rather than with characters lost.
    const bool latin1 = target == XCB_ATOM_STRING || (target == atoms_->text && fitsLatin1_);
    xcb_atom_t type = target;
    if (latin1)
        type = XCB_ATOM_STRING;
    else if (target == atoms_->text)
        type = atoms_->utf8String;
    else if (target != atoms_->utf8String && target != atoms_->plainUtf8 && target != atoms_->plain)
        return false;
    if (target == XCB_ATOM_STRING && !fitsLatin1_)
        return false;
    QByteArray data = latin1 ? Latin1Of(utf8_) : utf8_;
    if (data.size() <= qsizetype{pieceBytes_}) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                            static_cast<std::uint32_t>(data.size()), data.constData());
        return true;
    }
    if (!piecesAllowed)
        return false;
    StartTransfer(requestor, property, type, std::move(data));
    return true;
}

// INCR: the property first says that pieces follow (and at least how many bytes); each
// time the reader deletes it, the next piece goes, and an empty piece ends the text.
void X11Clipboard::StartTransfer(std::uint32_t requestor, std::uint32_t property,
                                 std::uint32_t type, QByteArray data) {
    // Another transfer into the same property is over: its reader asked anew.
    std::erase_if(transfers_, [&](const Transfer& transfer) {
        return transfer.requestor == requestor && transfer.property == property;
    });
    WatchRequestor(requestor, true);
    const std::uint32_t size = static_cast<std::uint32_t>(
        std::min<qsizetype>(data.size(), std::numeric_limits<std::uint32_t>::max()));
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_->incr, 32,
                        1, &size);
    transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0,
                                  QDeadlineTimer(kStalledTransferMs)});
    ScheduleStallCheck();
}

void X11Clipboard::ContinueTransfer(std::uint32_t requestor, std::uint32_t property) {
    const auto found = std::ranges::find_if(transfers_, [&](const Transfer& transfer) {
        return transfer.requestor == requestor && transfer.property == property;
    });
    if (found == transfers_.end())
        return;
    const qsizetype piece = std::min<qsizetype>(found->data.size() - found->sent, pieceBytes_);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, requestor, property, found->type, 8,
                        static_cast<std::uint32_t>(piece), found->data.constData() + found->sent);
    if (piece == 0) { // the empty piece that ends the text
        transfers_.erase(found);
        WatchRequestor(requestor, false);
        ScheduleStallCheck();
        return;
    }
    found->sent += piece;
    found->stalled = QDeadlineTimer(kStalledTransferMs);
}

void X11Clipboard::DropTransfersTo(std::uint32_t requestor) {
    std::erase_if(transfers_,
                  [&](const Transfer& transfer) { return transfer.requestor == requestor; });
}

void X11Clipboard::DropStalledTransfers() {
    std::vector<xcb_window_t> stalled;
    for (const Transfer& transfer : transfers_) {
        if (transfer.stalled.hasExpired())
            stalled.push_back(transfer.requestor);
    }
    std::erase_if(transfers_,
                  [](const Transfer& transfer) { return transfer.stalled.hasExpired(); });
    for (const xcb_window_t requestor : stalled)
        WatchRequestor(requestor, false);
    xcb_flush(connection_);
    ScheduleStallCheck();
    EndOnceTransfersAreDone();
}

void X11Clipboard::ScheduleStallCheck() {
    if (transfers_.empty()) {
        stallCheck_.stop();
        return;
    }
    const auto earliest = std::ranges::min_element(
        transfers_, {}, [](const Transfer& transfer) { return transfer.stalled.deadline(); });
    stallCheck_.start(static_cast<int>(std::max<qint64>(earliest->stalled.remainingTime(), 0)));
}

// Watches the deletions on a reader's window while it takes pieces, and no longer once
// it has no transfer left.
void X11Clipboard::WatchRequestor(std::uint32_t requestor, bool watch) {
    const bool transfersLeft = std::ranges::any_of(
        transfers_, [&](const Transfer& transfer) { return transfer.requestor == requestor; });
    if (!watch && transfersLeft)
        return;
    const std::uint32_t mask = watch ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection_, requestor, XCB_CW_EVENT_MASK, &mask);
}

} // namespace DisplayServer
