// main() of every test binary: a temporary home for the XDG folders, the offscreen
// platform unless the caller chose one, and a QApplication for the whole run.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

void PointHomeAt(const QString& home) {
    const QByteArray base = QFile::encodeName(home);
    const auto set = [&](const char* variable, const char* sub) {
        const QByteArray path = base + sub;
        QDir().mkpath(QFile::decodeName(path));
        qputenv(variable, path);
    };
    set("HOME", "");
    set("XDG_CONFIG_HOME", "/.config");
    set("XDG_DATA_HOME", "/.local/share");
    set("XDG_CACHE_HOME", "/.cache");
    set("XDG_STATE_HOME", "/.local/state");
}

} // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir home;
    if (!home.isValid())
        return EXIT_FAILURE;
    PointHomeAt(home.path());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
