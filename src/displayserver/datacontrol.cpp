/*
 * Claims the clipboard and the primary selection through the compositor's data-control objects,
 * and learns which MIME types the clipboard holds. One class template carries the logic, and a
 * traits struct per protocol supplies the generated types and functions, so the choice of protocol
 * is made once, in Create. The public methods only queue requests or read stored state; the
 * compositor's answers arrive through static listener functions while the connection dispatches
 * events. Both sides work on the same two source slots and the same map of offers, so what Holds
 * and ClipboardTypes tell is as fresh as the last dispatch.
 */
#include "datacontrol.h"

#include "ext-data-control-v1-client-protocol.h"
#include "waylandconnection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <map>
#include <wayland-client.h>

namespace DisplayServer {
namespace {

// The names that one protocol gives its objects and requests; both protocols have the
// same objects, requests and events, in the same order.
#define POMUTARO_DATA_CONTROL_PROTOCOL(Traits, prefix, protocolName, newestVersion, primarySince)  \
    struct Traits {                                                                                \
        using Manager = prefix##_manager_v1;                                                       \
        using Device = prefix##_device_v1;                                                         \
        using Source = prefix##_source_v1;                                                         \
        using Offer = prefix##_offer_v1;                                                           \
        using DeviceListener = prefix##_device_v1_listener;                                        \
        using SourceListener = prefix##_source_v1_listener;                                        \
        using OfferListener = prefix##_offer_v1_listener;                                          \
        static constexpr const char* kName = protocolName;                                         \
        static constexpr std::uint32_t kVersion = newestVersion;                                   \
        static constexpr std::uint32_t kPrimarySince = primarySince;                               \
        static const wl_interface& ManagerInterface() { return prefix##_manager_v1_interface; }    \
        static Source* CreateSource(Manager* m) {                                                  \
            return prefix##_manager_v1_create_data_source(m);                                      \
        }                                                                                          \
        static Device* GetDevice(Manager* m, wl_seat* s) {                                         \
            return prefix##_manager_v1_get_data_device(m, s);                                      \
        }                                                                                          \
        static void DestroyManager(Manager* m) { prefix##_manager_v1_destroy(m); }                 \
        static void AddListener(Device* d, const DeviceListener* l, void* data) {                  \
            prefix##_device_v1_add_listener(d, l, data);                                           \
        }                                                                                          \
        static void SetSelection(Device* d, Source* s) { prefix##_device_v1_set_selection(d, s); } \
        static void SetPrimary(Device* d, Source* s) {                                             \
            prefix##_device_v1_set_primary_selection(d, s);                                        \
        }                                                                                          \
        static void DestroyDevice(Device* d) { prefix##_device_v1_destroy(d); }                    \
        static void AddListener(Source* s, const SourceListener* l, void* data) {                  \
            prefix##_source_v1_add_listener(s, l, data);                                           \
        }                                                                                          \
        static void OfferType(Source* s, const char* type) { prefix##_source_v1_offer(s, type); }  \
        static void DestroySource(Source* s) { prefix##_source_v1_destroy(s); }                    \
        static void AddListener(Offer* o, const OfferListener* l, void* data) {                    \
            prefix##_offer_v1_add_listener(o, l, data);                                            \
        }                                                                                          \
        static void DestroyOffer(Offer* o) { prefix##_offer_v1_destroy(o); }                       \
        static std::uint32_t Version(Device* d) {                                                  \
            return wl_proxy_get_version(reinterpret_cast<wl_proxy*>(d));                           \
        }                                                                                          \
    };

// clang-format off
POMUTARO_DATA_CONTROL_PROTOCOL(ExtProtocol, ext_data_control, "ext-data-control-v1", 1, 1)
POMUTARO_DATA_CONTROL_PROTOCOL(WlrProtocol, zwlr_data_control, "wlr-data-control-unstable-v1", 2, 2)
// clang-format on
#undef POMUTARO_DATA_CONTROL_PROTOCOL

template <typename P> class DataControlOf final : public DataControl {
public:
    // Takes over both proxies, which the destructor gives back.
    DataControlOf(typename P::Manager* manager, typename P::Device* device)
        : manager_(manager), device_(device) {
        // The listener must be in place before the next dispatch, since libwayland drops events of
        // a proxy that has none, and the first ones tell the current selection.
        P::AddListener(device_, &kDeviceListener, this);
    }

    ~DataControlOf() override {
        Withdraw();
        // Left here are offers that were announced but never named as a selection; Forget has
        // taken out the others.
        for (auto& [offer, types] : offers_)
            P::DestroyOffer(offer);
        // Finished has already destroyed the device when this is null.
        if (device_)
            P::DestroyDevice(device_);
        P::DestroyManager(manager_);
    }

    // The listeners hold the address of this object and of its slots, and a copy would destroy the
    // same proxies again.
    DataControlOf(const DataControlOf&) = delete;
    DataControlOf& operator=(const DataControlOf&) = delete;

    bool Offer(Selection which, const std::vector<QByteArray>& mimeTypes,
               SendHandler send) override {
        // A request newer than the bound version is a protocol error, which ends the whole
        // connection. So a wlr device at version 1 refuses Primary (1 < 2), while an ext device at
        // version 1 takes it (1 < 1 is false).
        if (!device_ || (which == Selection::Primary && P::Version(device_) < P::kPrimarySince))
            return false;
        SourceSlot& slot = Slot(which);
        // The old source goes before the new one moves in: both use this slot as their listener
        // data, and a late Cancelled for the old one would otherwise drop the new one.
        Drop(slot);
        slot.source = P::CreateSource(manager_);
        slot.send = std::move(send);
        // The slot is the listener data, so Send and Cancelled need not ask which selection they
        // serve. As a member it keeps its address.
        P::AddListener(slot.source, &kSourceListener, &slot);
        // The types go out before the source becomes a selection; the protocols make a later offer
        // an error.
        for (const QByteArray& type : mimeTypes)
            P::OfferType(slot.source, type.constData());
        if (which == Selection::Clipboard)
            P::SetSelection(device_, slot.source);
        else
            P::SetPrimary(device_, slot.source);
        return true;
    }

    // The slot's source is set by Offer and cleared by Cancelled, Withdraw or Finished. It is
    // therefore true right after Offer, before the compositor has seen the request.
    bool Holds(Selection which) const override {
        return device_ && (which == Selection::Clipboard ? clipboard_ : primary_).source;
    }

    std::optional<std::vector<QByteArray>> ClipboardTypes() const override {
        return clipboardTypes_;
    }

    // Dropping an empty slot changes nothing, so this may run again, as it does when the
    // destructor follows Finished.
    void Withdraw() override {
        Drop(clipboard_);
        Drop(primary_);
    }

    const char* Protocol() const override { return P::kName; }

private:
    // One selection's source of ours, while it has one.
    struct SourceSlot {
        typename P::Source* source = nullptr;
        SendHandler send;
    };

    SourceSlot& Slot(Selection which) {
        return which == Selection::Clipboard ? clipboard_ : primary_;
    }

    // Static, because Cancelled has the slot and not the object. The reset also frees the handler
    // with all it captured.
    static void Drop(SourceSlot& slot) {
        if (slot.source)
            P::DestroySource(slot.source);
        slot = {};
    }

    // The device's events.
    static void DataOffer(void* data, typename P::Device* /*device*/, typename P::Offer* offer) {
        auto* self = static_cast<DataControlOf*>(data);
        self->offers_[offer];
        // The offer's MIME types come as events right after this one, so its listener is added
        // here. It gets the address of the map's own list, which std::map keeps in place while
        // other offers come and go.
        P::AddListener(offer, &kOfferListener, &self->offers_[offer]);
    }

    // Ends the sequence that DataOffer begins: the offer, one AddOfferType per type, then this. An
    // offer with two types gives a list of two; a null offer gives an empty list, which differs
    // from the nullopt held before the first announcement.
    static void ClipboardChanged(void* data, typename P::Device* /*device*/,
                                 typename P::Offer* offer) {
        auto* self = static_cast<DataControlOf*>(data);
        self->clipboardTypes_ = offer ? self->offers_[offer] : std::vector<QByteArray>{};
        // Comes after the copy above, because it erases the list that was copied.
        self->Forget(offer);
    }

    // The primary selection's types are not kept, but its offer must still be released or the map
    // would grow with each change.
    static void PrimaryChanged(void* data, typename P::Device* /*device*/,
                               typename P::Offer* offer) {
        static_cast<DataControlOf*>(data)->Forget(offer);
    }

    // The compositor has ended this device. With device_ null, Offer returns false and Holds is
    // false from here on, while the clipboard types stay as last announced; the manager waits for
    // the destructor.
    static void Finished(void* data, typename P::Device* device) {
        auto* self = static_cast<DataControlOf*>(data);
        self->Withdraw();
        P::DestroyDevice(device);
        self->device_ = nullptr;
    }

    // An offer is read once, when it is announced as a selection: it goes then.
    void Forget(typename P::Offer* offer) {
        // Null stands for an empty selection, which has no offer to release.
        if (!offer)
            return;
        // Proxy and map entry go together, since the proxy's listener data points into the entry.
        P::DestroyOffer(offer);
        offers_.erase(offer);
    }

    // Here `data` is the offer's own list in offers_, not the object. The text is copied, as
    // libwayland's string lasts only for the call.
    static void AddOfferType(void* data, typename P::Offer* /*offer*/, const char* type) {
        static_cast<std::vector<QByteArray>*>(data)->emplace_back(type);
    }

    // A source's events.
    static void Send(void* data, typename P::Source* /*source*/, const char* type, int32_t fd) {
        // The descriptor is ours once the event arrives, so it gets an owner before anything else,
        // also when there is no handler to pass it to.
        Module1::UniqueFd target(fd);
        const auto* slot = static_cast<SourceSlot*>(data);
        // Calling an empty std::function would throw, here through libwayland's C code.
        if (slot->send)
            slot->send(QByteArray(type), std::move(target));
    }

    // The source is no longer the selection and cannot become it again; clearing the slot is what
    // makes Holds false.
    static void Cancelled(void* data, typename P::Source* /*source*/) {
        Drop(*static_cast<SourceSlot*>(data));
    }

    // The order is that of the protocol's events. ClipboardChanged and PrimaryChanged have the
    // same signature, so swapping them would compile and mix up the selections. The tables are
    // static because libwayland keeps the pointer, not a copy.
    static constexpr typename P::DeviceListener kDeviceListener{DataOffer, ClipboardChanged,
                                                                Finished, PrimaryChanged};
    static constexpr typename P::SourceListener kSourceListener{Send, Cancelled};
    static constexpr typename P::OfferListener kOfferListener{AddOfferType};

    typename P::Manager* manager_;
    // Null once Finished has run.
    typename P::Device* device_;
    SourceSlot clipboard_;
    SourceSlot primary_;
    // Offers announced and not yet named as a selection, with their MIME types.
    std::map<typename P::Offer*, std::vector<QByteArray>> offers_;
    std::optional<std::vector<QByteArray>> clipboardTypes_;
};

template <typename P> std::unique_ptr<DataControl> MakeFor(WaylandConnection& connection) {
    // The device is made for a seat, so this is settled before a manager is bound that nobody
    // would own.
    if (!connection.Seat())
        return nullptr;
    auto* manager =
        static_cast<typename P::Manager*>(connection.Bind(P::ManagerInterface(), P::kVersion));
    if (!manager)
        return nullptr;
    // The device inherits the version its manager was bound at, and Offer checks that one.
    return std::make_unique<DataControlOf<P>>(manager, P::GetDevice(manager, connection.Seat()));
}

} // namespace

std::unique_ptr<DataControl> DataControl::Create(WaylandConnection& connection) {
    // Null means no seat or no such global; without a seat the second try gives null too.
    if (auto ext = MakeFor<ExtProtocol>(connection))
        return ext;
    return MakeFor<WlrProtocol>(connection);
}

} // namespace DisplayServer
