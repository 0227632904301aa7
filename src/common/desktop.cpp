#include "desktop.h"

#include "desktop_glib.h"
#include "existence.h"

#include <QFileInfo>

// Default applications through GIO: the file's content type (from its name and its
// first bytes) chooses the application that the user's MIME associations name, and
// the file goes to it as a file argument, never through a shell.
namespace Module1 {

namespace {

// The application the desktop opens the file with, or null when there is none.
glib::Object<GAppInfo> DefaultApplicationFor(GFile* file) {
    return glib::Object<GAppInfo>(g_file_query_default_handler(file, nullptr, nullptr));
}

bool OpenWithDefaultApplication(const QString& path) {
    const glib::Object<GFile> file = glib::FileForPath(path);
    const glib::Object<GAppInfo> application = DefaultApplicationFor(file.get());
    if (!application)
        return false;
    const glib::Object<GAppLaunchContext> context(g_app_launch_context_new());
    GList files{};
    files.data = file.get();
    return g_app_info_launch(application.get(), &files, context.get(), nullptr) != FALSE;
}

} // namespace

bool OpenWithShell(QWidget* /*window*/, const QString& path) {
    if (!ExistsAsFile(path))
        return false;
    return OpenWithDefaultApplication(path);
}

QString FindProgramFor(const QString& path) {
    if (!ExistsAsFile(path))
        return {};
    const glib::Object<GFile> file = glib::FileForPath(path);
    const glib::Object<GAppInfo> application = DefaultApplicationFor(file.get());
    if (!application)
        return {};
    const char* executable = g_app_info_get_executable(application.get());
    if (!executable || !*executable)
        return {};
    const glib::Text found(g_find_program_in_path(executable));
    if (!found)
        return {};
    return QFileInfo(QFile::decodeName(found.get())).absoluteFilePath();
}

bool ShowHelpFinder(QWidget* /*window*/, const QString& helpFile) {
    if (!ExistsAsFile(helpFile))
        return false;
    return OpenWithDefaultApplication(helpFile);
}

} // namespace Module1
