/*
 * Keeps a shortcut in two places: a desktop entry file holds the command, and kglobalaccel, called
 * over the session bus, holds the key. Read joins both for our slots, then asks who holds each
 * wanted key. Apply gives CarryOut callbacks that write or delete the file and register, rekey or
 * unregister the action. A Binding's id is the entry's name for ours, but for a foreign action it
 * is the parts of its id joined by line breaks, which freeKey splits again.
 */
#include "shortcuts_glib.h"
#include "shortcutstores.h"

#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QStandardPaths>

// KDE Plasma: kglobalaccel, as Plasma's own "Add Command" does it. Each command is a
// hidden desktop entry in the user's applications folder (X-KDE-GlobalAccel-
// CommandShortcut=true); registering its name with kglobalaccel makes a component of it
// whose "_launch" action runs the entry's Exec line, and the key is set on that action
// as System Settings sets a foreign one. The key's holder is asked of kglobalaccel.
namespace Shortcuts {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr char kService[] = "org.kde.kglobalaccel";
constexpr char kPath[] = "/kglobalaccel";
constexpr char kInterface[] = "org.kde.KGlobalAccel";
constexpr char kLaunch[] = "_launch";

// Our desktop entry for `slot`, the kglobalaccel component's name.
QString EntryName(int slot) {
    return u"pomutaro-shortcut-%1.desktop"_s.arg(slot);
}

// The file name doubles as the component name, so the file and the registration are both found
// from the slot number alone.
QString EntryPath(int slot) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           "/applications/"_L1 + EntryName(slot);
}

int SlotOfEntry(const QString& component) {
    for (int slot = 1; slot <= kSlots; ++slot)
        if (component == EntryName(slot))
            return slot;
    return 0;
}

// A key as kglobalaccel passes it: a QKeySequence of up to four combined keys, "(ai)".
GVariant* KeyArgument(const Chord& chord) {
    const QKeySequence sequence(PortableText(chord), QKeySequence::PortableText);
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
    // Four numbers are sent whatever the length, with 0 for unused places. Ctrl+Alt+1 becomes
    // 0x0C000031, 0, 0, 0: Ctrl is 0x04000000, Alt 0x08000000 and the key 0x31.
    for (int i = 0; i < 4; ++i)
        g_variant_builder_add(&keys, "i", i < sequence.count() ? sequence[i].toCombined() : 0);
    return g_variant_new("(ai)", &keys);
}

// The reverse of KeyArgument for one key: 0x0C000031 is spelt "Ctrl+Alt+1" and parsed from there,
// so the key gets the same name as in a wanted chord and the two compare equal.
Chord ChordOfCombined(int combined) {
    return ChordFromPortableText(QKeySequence(combined).toString(QKeySequence::PortableText));
}

// The parts are component, action and the display name of each, in that order. The result is a
// floating reference, which the message it is put into takes over.
GVariant* ActionId(const QStringList& parts) {
    GVariantBuilder id;
    g_variant_builder_init(&id, G_VARIANT_TYPE("as"));
    for (const QString& part : parts)
        g_variant_builder_add(&id, "s", part.toUtf8().constData());
    return g_variant_builder_end(&id);
}

QStringList Strings(GVariant* array) {
    QStringList strings;
    GVariantIter iterator;
    g_variant_iter_init(&iterator, array);
    const gchar* text = nullptr;
    // "&s" lends the text without copying it, so nothing is freed here, but the array must stay
    // alive until ToText has made its own copy.
    while (g_variant_iter_loop(&iterator, "&s", &text))
        strings.append(glib::ToText(text));
    return strings;
}

// The Exec line of our entry for `slot`, unescaped; empty when there is none.
QString EntryCommand(int slot) {
    glib::KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), QFile::encodeName(EntryPath(slot)).constData(),
                                   G_KEY_FILE_NONE, nullptr))
        return {};
    const glib::Text exec(
        g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, "Exec", nullptr));
    // Undoes the doubling done by WriteEntry, so the command compares equal to the wanted one.
    // Without this, a path with "%" in it would look changed on each registration. A missing Exec
    // line gives empty text.
    return glib::ToText(exec.get()).replace("%%"_L1, "%"_L1);
}

bool WriteEntry(int slot, const QString& command) {
    // Also succeeds when the folder is there already.
    if (!QDir().mkpath(QFileInfo(EntryPath(slot)).path()))
        return false;
    // Starts from an empty key file instead of loading the old one, so an earlier entry for the
    // slot is replaced whole.
    glib::KeyFile file(g_key_file_new());
    const auto set = [&file](const char* key, const QString& value) {
        g_key_file_set_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, key,
                              value.toUtf8().constData());
    };
    QString exec = command;
    // In an Exec line "%" starts a field code such as %f, so a literal one is written twice: "a%b"
    // is stored as "a%%b". Name has no such codes and keeps the plain command.
    exec.replace(u'%', "%%"_L1);
    set("Type", u"Application"_s);
    set("Name", command);
    set("Exec", exec);
    set("NoDisplay", u"true"_s);
    set("StartupNotify", u"false"_s);
    set("X-KDE-GlobalAccel-CommandShortcut", u"true"_s);
    return g_key_file_save_to_file(file.get(), QFile::encodeName(EntryPath(slot)).constData(),
                                   nullptr) != FALSE;
}

class KdeStore final : public ShortcutStore {
public:
    KdeStore() : bus_(glib::SessionBus()) {}

    std::optional<std::vector<Binding>> Read(const std::vector<Wanted>& wanted) override {
        // The reply is thrown away: the call just finds out whether kglobalaccel answers. Without
        // it an absent service would look like a desktop with no shortcuts.
        if (!bus_ || !Call("allMainComponents", nullptr, "(aas)"))
            return std::nullopt;
        std::vector<Binding> bindings;
        // Ours, on whatever key they are.
        for (int slot = 1; slot <= kSlots; ++slot) {
            const QString command = EntryCommand(slot);
            const QString name = EntryName(slot);
            const glib::Variant keys =
                Call("shortcutKeys", g_variant_new("(@as)", ActionId({name, u"_launch"_s, {}, {}})),
                     "(a(ai))");
            // Either half alone is enough to go on: a file without a registration, or a
            // registration whose file is gone.
            if (command.isEmpty() && !keys)
                continue;
            bool any = false;
            if (keys) {
                glib::Variant list(g_variant_get_child_value(keys.get(), 0));
                GVariantIter iterator;
                g_variant_iter_init(&iterator, list.get());
                GVariant* sequence = nullptr;
                while ((sequence = g_variant_iter_next_value(&iterator)) != nullptr) {
                    // The iterator hands over a new reference each turn, and this releases it at
                    // the end of the turn.
                    glib::Variant owned(sequence);
                    glib::Variant combined(g_variant_get_child_value(sequence, 0));
                    gsize count = 0;
                    const auto* ints = static_cast<const gint32*>(
                        g_variant_get_fixed_array(combined.get(), &count, sizeof(gint32)));
                    // `ints` points into `combined`, so that must stay alive here. The first
                    // number is the sequence's first key, and 0 there means no key is set.
                    if (count > 0 && ints[0] != 0) {
                        // Added once per key, so an action with two keys yields two bindings for
                        // the same slot, and one on an unwanted key can be found stale.
                        bindings.push_back({name, ChordOfCombined(ints[0]), command, slot});
                        any = true;
                    }
                }
            }
            // An entry with no key is still reported, with an empty chord, so that planning can
            // take its file out.
            if (!any && !command.isEmpty())
                bindings.push_back({name, {}, command, slot});
        }
        // Whatever holds a wanted key.
        for (const Wanted& want : wanted) {
            const glib::Variant holder =
                Call("actionList", g_variant_new("(@(ai))", KeyArgument(want.chord)), "(as)");
            if (!holder)
                continue;
            glib::Variant list(g_variant_get_child_value(holder.get(), 0));
            const QStringList id = Strings(list.get()); // component, action, their names
            // Ours were listed above, and adding them again with slot 0 would make them look like
            // the user's. Fewer than four parts means that no usable action holds the key.
            if (id.size() < 4 || SlotOfEntry(id[0]) != 0)
                continue;
            // No command is known for a foreign action, so its names stand in: "Files" and "Open"
            // give "Files (Open)", while two equal names are shown once.
            QString named = id[2];
            if (!id[3].isEmpty() && id[3] != id[2])
                named += " ("_L1 + id[3] + u')';
            // The wanted chord is used as it is, so PlanRegistration finds this binding by
            // comparing chords.
            bindings.push_back({id.join(u'\n'), want.chord, named, 0});
        }
        return bindings;
    }

    bool Apply(const Plan& plan) override {
        return bus_ &&
               CarryOut(
                   plan,
                   {
                       .takeOutStale =
                           [this](const Binding& stale) { return Unregister(stale.ourSlot); },
                       .freeKey =
                           [this](const KeyStep& key) {
                               // A null chord sends an empty key list: the foreign action stays
                               // registered and merely loses its keys.
                               return SetKeys(key.holderId.split(u'\n'), nullptr);
                           },
                       .writeOurs = [this](const KeyStep& key) { return RegisterCommand(key); },
                       .takeOutOurs = [this](const KeyStep& key) { return Unregister(key.slot); },
                   });
    }

private:
    glib::Variant Call(const char* method, GVariant* arguments, const char* replyType) const {
        // A reply of another type than `replyType` counts as an error and comes back empty, so
        // callers can unpack it without checking its shape.
        return glib::Call(bus_.get(), kService, kPath, kInterface, method, arguments,
                          G_VARIANT_TYPE(replyType));
    }

    bool SetKeys(const QStringList& actionId, const Chord* chord) const {
        GVariantBuilder keys;
        g_variant_builder_init(&keys, G_VARIANT_TYPE("a(ai)"));
        if (chord != nullptr)
            g_variant_builder_add_value(&keys, KeyArgument(*chord));
        // No reply type is demanded, so any reply counts as success and an empty one means that
        // the call failed.
        return bool(glib::Call(bus_.get(), kService, kPath, kInterface, "setForeignShortcutKeys",
                               g_variant_new("(@asa(ai))", ActionId(actionId), &keys), nullptr));
    }

    // As System Settings adds a command: the entry, a registration that makes
    // kglobalaccel read it, then the key on its launch action.
    bool RegisterCommand(const KeyStep& key) const {
        // The file has to exist before the registration, since kglobalaccel reads the command from
        // it.
        if (!WriteEntry(key.slot, key.command))
            return false;
        const QString name = EntryName(key.slot);
        const glib::Variant component(ActionId({name, {}, key.command, {}}));
        // A new variant is floating, and the first message built from it would take it over and
        // free it. Sinking it keeps a reference of our own, so it can be used in both calls below.
        g_variant_ref_sink(component.get());
        Call("doRegister", g_variant_new("(@as)", component.get()), "()");
        // Not the method that Unregister calls: bus names are case-sensitive, and this one takes
        // an action id as a list while "unregister" takes two strings.
        Call("unRegister", g_variant_new("(@as)", component.get()), "()");
        const QStringList launch = {name, QLatin1String(kLaunch), key.command, key.command};
        Call("doRegister", g_variant_new("(@as)", ActionId(launch)), "()");
        // The replies to the registration calls are not looked at; setting the key decides whether
        // the step succeeded.
        return SetKeys(launch, &key.chord);
    }

    bool Unregister(int slot) const {
        const QString name = EntryName(slot);
        // The reply is ignored, so an action that was never registered is no failure. Success
        // means that the file is gone, which also holds when there was none.
        Call("unregister", g_variant_new("(ss)", name.toUtf8().constData(), kLaunch), "(b)");
        QFile::remove(EntryPath(slot));
        return !QFile::exists(EntryPath(slot));
    }

    // Null when there is no session bus. Read and Apply test it before any call, and the private
    // methods rely on that.
    glib::Object<GDBusConnection> bus_;
};

} // namespace

// Unlike the GNOME store, this one connects to the session bus as soon as it is made.
std::unique_ptr<ShortcutStore> MakeKdeStore() {
    return std::make_unique<KdeStore>();
}

} // namespace Shortcuts
