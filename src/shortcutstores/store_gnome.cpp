/*
 * Reads and writes custom shortcuts through GSettings, where a list names the path of each
 * shortcut and the path holds its name, command and binding. Read turns the listed paths into
 * Bindings, with the path as id. Apply gives CarryOut callbacks that edit single paths and note
 * which were added or removed, then writes the list once at the end. Both call Open first, which
 * sets up the shared schemas and settings object. The define has to come before
 * gsettingsbackend.h, which refuses to compile without it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "shortcuts_glib.h"
#include "shortcutstores.h"

#include <QStringList>
#include <cstring>
#include <gio/gsettingsbackend.h>

// GNOME (and Unity, Budgie): the custom shortcuts of gnome-settings-daemon's media-keys
// plugin. A list of settings paths, each a relocatable schema with a name, a command and
// a binding. Ours live at .../custom-keybindings/pomutaroN/; the list keeps the user's
// paths in their order. GSettings ends the program on a schema that is not installed, so
// both schemas are looked up first.
namespace Shortcuts {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr char kMediaKeys[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char kCustomBinding[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char kListKey[] = "custom-keybindings";
constexpr char kBase[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

QString OurPath(int slot) {
    return QLatin1String(kBase) + "pomutaro"_L1 + QString::number(slot) + u'/';
}

// A path that GSettings takes: absolute, ending in "/", no empty part.
bool IsSettingsPath(const QString& path) {
    // The listed paths come from the settings and may hold anything, while GSettings treats a
    // malformed path as a programming error, so Read filters with this before it opens one.
    return path.startsWith(u'/') && path.endsWith(u'/') && !path.contains("//"_L1);
}

// The slot of one of our paths, else 0.
int SlotOfPath(const QString& path) {
    for (int slot = 1; slot <= kSlots; ++slot)
        if (path == OurPath(slot))
            return slot;
    return 0;
}

// GSettings falls back to a memory backend when it finds no lasting one: writes then seem to
// succeed but end with the process. The null backend drops them. Either one makes Open fail.
bool SettingsAreKept() {
    GSettingsBackend* backend = g_settings_backend_get_default();
    const char* type = g_type_name_from_instance(reinterpret_cast<GTypeInstance*>(backend));
    const bool kept = std::strcmp(type, "GMemorySettingsBackend") != 0 &&
                      std::strcmp(type, "GNullSettingsBackend") != 0;
    g_object_unref(backend);
    return kept;
}

glib::Schema LookUp(const char* id) {
    // The default source is null when no schemas are installed. TRUE searches the parent sources
    // too, and an unknown id gives null here instead of ending the program.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return glib::Schema(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

QString Text(GSettings* settings, const char* key) {
    const glib::Text value(g_settings_get_string(settings, key));
    return glib::ToText(value.get());
}

class GnomeStore final : public ShortcutStore {
public:
    // The wanted keys are not needed, since the list already holds every custom shortcut whatever
    // its key.
    std::optional<std::vector<Binding>> Read(const std::vector<Wanted>&) override {
        if (!Open())
            return std::nullopt;
        std::vector<Binding> bindings;
        for (const QString& path : List()) {
            if (!IsSettingsPath(path))
                continue;
            const auto binding = Custom(path);
            const QString command = Text(binding.get(), "command");
            // The command is tried first and finds ours at any path. The path is the fallback: an
            // entry at pomutaro2/ whose command was edited or emptied still counts as slot 2, so
            // it is replaced or removed rather than left behind.
            int slot = OurSlot(command);
            if (slot == 0)
                slot = SlotOfPath(path);
            const QString name = Text(binding.get(), "name");
            bindings.push_back({path, ChordFromAccelerator(Text(binding.get(), "binding")),
                                command.isEmpty() ? name : command, slot});
        }
        return bindings;
    }

    bool Apply(const Plan& plan) override {
        if (!Open())
            return false;
        QStringList added;
        QStringList removed;
        // Resetting clears the stored values but leaves the path listed, hence the note in
        // `removed`. For a stale entry this must run before writeOurs, because both may use the
        // same path and the reset would wipe the new values.
        const auto takeOut = [this, &removed](const QString& path) {
            const auto binding = Custom(path);
            for (const char* name : {"name", "command", "binding"})
                g_settings_reset(binding.get(), name);
            removed.append(path);
            return true;
        };
        bool written = CarryOut(
            plan, {
                      .takeOutStale = [&](const Binding& stale) { return takeOut(stale.id); },
                      .freeKey =
                          [this](const KeyStep& key) {
                              // Just the key is cleared. The user's shortcut keeps its name, its
                              // command and its place in the list.
                              return Set(Custom(key.holderId).get(), "binding", QString());
                          },
                      .writeOurs =
                          [this, &added](const KeyStep& key) {
                              const QString path = OurPath(key.slot);
                              const auto binding = Custom(path);
                              // Noted before the values are written, so the path is listed even if
                              // one of the writes fails.
                              added.append(path);
                              return Set(binding.get(), "name", u"ぽむたろ %1"_s.arg(key.slot)) &&
                                     Set(binding.get(), "command", key.command) &&
                                     Set(binding.get(), "binding", GnomeAccelerator(key.chord));
                          },
                      .takeOutOurs = [&](const KeyStep& key) { return takeOut(key.holderId); },
                  });
        // The list last, re-read just before it is written, so that no path of the
        // user's is lost, and so that the daemon finds ours complete when it sees them.
        const QStringList list = MergedList(List(), added, removed);
        // SetList stands first so that it runs even after a failed step; otherwise entries already
        // reset would stay listed as empty shortcuts. An unchanged list is not written.
        if (list != List())
            written = SetList(list) && written;
        // GSettings hands writes over asynchronously. Waiting here keeps a short command-line run
        // from exiting before they arrive.
        g_settings_sync();
        return written;
    }

private:
    bool Open() {
        if (settings_)
            return true;
        mediaKeys_ = LookUp(kMediaKeys);
        customBinding_ = LookUp(kCustomBinding);
        // The key is checked as well as the schemas, because reading a key the schema lacks ends
        // the program. After a failure `settings_` stays null, so the next call tries again.
        if (!mediaKeys_ || !customBinding_ ||
            !g_settings_schema_has_key(mediaKeys_.get(), kListKey) || !SettingsAreKept())
            return false;
        settings_.reset(g_settings_new_full(mediaKeys_.get(), nullptr, nullptr));
        bus_ = glib::SessionBus(); // dconf's connection, kept from ending the program
        return true;
    }

    QStringList List() const {
        const glib::Strv paths(g_settings_get_strv(settings_.get(), kListKey));
        QStringList list;
        for (gchar** path = paths.get(); *path != nullptr; ++path)
            list.append(glib::ToText(*path));
        return list;
    }

    bool SetList(const QStringList& list) const {
        // Owns the UTF-8 text that `strings` merely points into, so it has to live until the list
        // is set.
        std::vector<QByteArray> bytes;
        for (const QString& path : list)
            bytes.push_back(path.toUtf8());
        std::vector<const gchar*> strings;
        for (const QByteArray& path : bytes)
            strings.push_back(path.constData());
        // GSettings finds the end of the array by this null.
        strings.push_back(nullptr);
        return g_settings_set_strv(settings_.get(), kListKey, strings.data()) != FALSE;
    }

    // The schema is relocatable and has no path of its own, so one must be given. It has to be a
    // path that IsSettingsPath accepts, as those from OurPath are.
    glib::Object<GSettings> Custom(const QString& path) const {
        return glib::Object<GSettings>(
            g_settings_new_full(customBinding_.get(), nullptr, path.toUtf8().constData()));
    }

    static bool Set(GSettings* settings, const char* key, const QString& value) {
        return g_settings_set_string(settings, key, value.toUtf8().constData()) != FALSE;
    }

    glib::Schema mediaKeys_;
    glib::Schema customBinding_;
    // Null until Open has succeeded; List, SetList and the writing depend on it.
    glib::Object<GSettings> settings_;
    glib::Object<GDBusConnection> bus_;
};

} // namespace

// Making the store touches no settings yet; the first Read or Apply opens them.
std::unique_ptr<ShortcutStore> MakeGnomeStore() {
    return std::make_unique<GnomeStore>();
}

} // namespace Shortcuts
