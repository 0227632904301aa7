#pragma once

#include <QString>
#include <gio/gio.h>
#include <memory>

// Owning pointers for the GLib values the shortcut stores use, and the session bus.
namespace Shortcuts::glib {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct StrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

template <typename T> using Object = std::unique_ptr<T, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Text = std::unique_ptr<gchar, Free>;
using Strv = std::unique_ptr<gchar*, StrvFree>;
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
using Schema = std::unique_ptr<GSettingsSchema, SchemaUnref>;

inline QString ToText(const gchar* text) {
    return QString::fromUtf8(text);
}

// One method call on the session bus, waited for up to `timeoutMs`; empty on any error.
// `arguments` is consumed (a floating reference).
inline Variant Call(GDBusConnection* bus, const char* service, const char* path,
                    const char* interface, const char* method, GVariant* arguments,
                    const GVariantType* replyType, int timeoutMs = 10000) {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus, service, path, interface, method, arguments,
                                              replyType, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr,
                                              &error));
    if (error != nullptr)
        g_error_free(error);
    return reply;
}

// GIO's shared session connection (dconf's GSettings backend uses it too). GIO ends the
// whole program when that connection closes; a bus that goes away must not end a window
// that merely changed a shortcut, so it is told not to.
inline Object<GDBusConnection> SessionBus() {
    GError* error = nullptr;
    Object<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (error != nullptr)
        g_error_free(error);
    if (bus)
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

} // namespace Shortcuts::glib
