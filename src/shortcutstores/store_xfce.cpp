#include "shortcuts_glib.h"
#include "shortcutstores.h"

// Xfce: the xfce4-keyboard-shortcuts channel of xfconf, one property per key,
// "/commands/custom/<Primary><Alt>1" = the command, over xfconfd's D-Bus interface.
// xfsettingsd grabs the keys and picks up a change at once. A key holds one command, so
// ours are known by their command, and a key taken over gets our command in place of
// the user's (the report names what it ran).
namespace Shortcuts {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr char kService[] = "org.xfce.Xfconf";
constexpr char kPath[] = "/org/xfce/Xfconf";
constexpr char kInterface[] = "org.xfce.Xfconf";
constexpr char kChannel[] = "xfce4-keyboard-shortcuts";
constexpr char kCustom[] = "/commands/custom";

QString PropertyFor(const Chord& chord) {
    return QLatin1String(kCustom) + u'/' + XfceAccelerator(chord);
}

class XfceStore final : public ShortcutStore {
public:
    XfceStore() : bus_(glib::SessionBus()) {}

    std::optional<std::vector<Binding>> Read(const std::vector<Wanted>&) override {
        if (!bus_)
            return std::nullopt;
        // A channel that holds nothing yet answers with an error; a missing xfconfd
        // cannot answer ListChannels either.
        if (!glib::Call(bus_.get(), kService, kPath, kInterface, "ListChannels", nullptr,
                        G_VARIANT_TYPE("(as)")))
            return std::nullopt;
        std::vector<Binding> bindings;
        const glib::Variant reply =
            glib::Call(bus_.get(), kService, kPath, kInterface, "GetAllProperties",
                       g_variant_new("(ss)", kChannel, kCustom), G_VARIANT_TYPE("(a{sv})"));
        if (!reply)
            return bindings;
        glib::Variant properties(g_variant_get_child_value(reply.get(), 0));
        GVariantIter iterator;
        g_variant_iter_init(&iterator, properties.get());
        const gchar* name = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_loop(&iterator, "{&sv}", &name, &value)) {
            const QString property = glib::ToText(name);
            if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                !property.startsWith(QLatin1String(kCustom) + u'/'))
                continue;
            const QString command = glib::ToText(g_variant_get_string(value, nullptr));
            bindings.push_back({property,
                                ChordFromAccelerator(property.mid(qsizetype(sizeof kCustom))),
                                command, OurSlot(command)});
        }
        return bindings;
    }

    bool Apply(const Plan& plan) override {
        return bus_ &&
               CarryOut(
                   plan,
                   {
                       .takeOutStale = [this](const Binding& stale) { return Reset(stale.id); },
                       // A key holds one command: writing ours frees it where
                       // theirs is spelled as ours is.
                       .freeKey =
                           [this](const KeyStep& key) {
                               return key.holderId == PropertyFor(key.chord) || Reset(key.holderId);
                           },
                       .writeOurs =
                           [this](const KeyStep& key) {
                               return Set(PropertyFor(key.chord), key.command);
                           },
                       .takeOutOurs = [this](const KeyStep& key) { return Reset(key.holderId); },
                   });
    }

private:
    bool Set(const QString& property, const QString& command) const {
        return bool(glib::Call(bus_.get(), kService, kPath, kInterface, "SetProperty",
                               g_variant_new("(ssv)", kChannel, property.toUtf8().constData(),
                                             g_variant_new_string(command.toUtf8().constData())),
                               nullptr));
    }

    bool Reset(const QString& property) const {
        return bool(glib::Call(
            bus_.get(), kService, kPath, kInterface, "ResetProperty",
            g_variant_new("(ssb)", kChannel, property.toUtf8().constData(), FALSE), nullptr));
    }

    glib::Object<GDBusConnection> bus_;
};

} // namespace

std::unique_ptr<ShortcutStore> MakeXfceStore() {
    return std::make_unique<XfceStore>();
}

} // namespace Shortcuts
