#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <gio/gio.h>
#include <memory>

// Owning pointers for the GLib objects the desktop helpers use, so that every
// reference and every allocation is released when it goes out of scope.
namespace Module1::glib {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};

template <typename T> using Object = std::unique_ptr<T, ObjectUnref>;
using Text = std::unique_ptr<gchar, Free>;

// A GFile for a local path, in the file system's own encoding.
inline Object<GFile> FileForPath(const QString& path) {
    return Object<GFile>(g_file_new_for_path(QFile::encodeName(path).constData()));
}

} // namespace Module1::glib
