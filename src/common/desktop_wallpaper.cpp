#define G_SETTINGS_ENABLE_BACKEND
#include "desktop.h"
#include "desktop_glib.h"

#include <cstring>
#include <gio/gsettingsbackend.h>
#include <optional>

// The desktop picture as GNOME and its relatives keep it: GSettings
// org.gnome.desktop.background. GSettings ends the program on a schema or key that is
// not installed, so every schema and key is looked up before it is used.
namespace Module1 {

namespace {

constexpr char kBackgroundSchema[] = "org.gnome.desktop.background";
constexpr char kPictureUri[] = "picture-uri";
constexpr char kPictureUriDark[] = "picture-uri-dark";
constexpr char kPictureOptions[] = "picture-options";

struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

// The installed background schema and settings that follow it.
class BackgroundSettings {
public:
    // Empty when the schema is not installed, or when settings would not be kept
    // beyond this process (GLib's memory backend, used when no real one is available).
    static std::optional<BackgroundSettings> Open() {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (!source)
            return std::nullopt;
        std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
            g_settings_schema_source_lookup(source, kBackgroundSchema, TRUE));
        if (!schema || !SettingsAreKept())
            return std::nullopt;
        glib::Object<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
        return BackgroundSettings(std::move(schema), std::move(settings));
    }

    // True when the schema has `key` and it holds a string (or a string enumeration).
    bool HasText(const char* key) const {
        if (!g_settings_schema_has_key(schema_.get(), key))
            return false;
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(schema_.get(), key);
        const bool text = g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey),
                                               G_VARIANT_TYPE_STRING) != FALSE;
        g_settings_schema_key_unref(schemaKey);
        return text;
    }

    bool Set(const char* key, const char* value) const {
        return HasText(key) && g_settings_set_string(settings_.get(), key, value) != FALSE;
    }

    QByteArray Get(const char* key) const {
        if (!HasText(key))
            return {};
        const glib::Text value(g_settings_get_string(settings_.get(), key));
        return QByteArray(value.get());
    }

private:
    BackgroundSettings(std::unique_ptr<GSettingsSchema, SchemaUnref> schema,
                       glib::Object<GSettings> settings)
        : schema_(std::move(schema)), settings_(std::move(settings)) {}

    static bool SettingsAreKept() {
        GSettingsBackend* backend = g_settings_backend_get_default();
        const char* type = g_type_name_from_instance(reinterpret_cast<GTypeInstance*>(backend));
        const bool kept = std::strcmp(type, "GMemorySettingsBackend") != 0 &&
                          std::strcmp(type, "GNullSettingsBackend") != 0;
        g_object_unref(backend);
        return kept;
    }

    std::unique_ptr<GSettingsSchema, SchemaUnref> schema_;
    glib::Object<GSettings> settings_;
};

// The picture as GSettings keeps it: a file URI of the absolute path; the empty text
// (no picture) for the empty path.
QByteArray PictureUri(const QString& picturePath) {
    if (picturePath.isEmpty())
        return {};
    const glib::Object<GFile> file = glib::FileForPath(picturePath);
    const glib::Text uri(g_file_get_uri(file.get()));
    return QByteArray(uri.get());
}

// The local path that a stored picture names, or the empty text.
QString PicturePath(const QByteArray& stored) {
    if (stored.startsWith('/'))
        return QFile::decodeName(stored);
    const glib::Text path(g_filename_from_uri(stored.constData(), nullptr, nullptr));
    return path ? QFile::decodeName(path.get()) : QString();
}

} // namespace

bool SetWallpaper(const QString& picturePath, qint16 tile) {
    const std::optional<BackgroundSettings> background = BackgroundSettings::Open();
    if (!background)
        return false;
    // The placement first, so that the desktop never shows the new picture in the
    // old placement; its outcome does not count.
    background->Set(kPictureOptions, tile != 0 ? "wallpaper" : "centered");
    const QByteArray uri = PictureUri(picturePath);
    bool stored = background->Set(kPictureUri, uri.constData());
    if (stored && background->HasText(kPictureUriDark))
        stored = background->Set(kPictureUriDark, uri.constData());
    g_settings_sync();
    return stored;
}

QString GetWallpaper() {
    const std::optional<BackgroundSettings> background = BackgroundSettings::Open();
    if (!background)
        return {};
    return PicturePath(background->Get(kPictureUri));
}

} // namespace Module1
