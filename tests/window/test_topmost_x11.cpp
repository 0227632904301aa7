// いちばん上 on Qt's real X11 platform, on an X display that starts with no window
// manager: Textuso says 1 only once a window manager has put the window above the
// others, and 0 with none running, or with one that has been killed (its name is left
// behind on the root window, pointing at a window that no longer exists).
#include "form1.h"
#include "platform.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Generous: a bound on a hang of a loaded machine, never a measure.
constexpr int kDeadlineMs = 30000;

QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kDeadlineMs))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString RootProperty(const QString& name) {
    return Run(u"xprop"_s, {u"-root"_s, name});
}

QString WindowState(WId window) {
    return Run(u"xprop"_s, {u"-id"_s, QString::number(window), u"_NET_WM_STATE"_s});
}

// An openbox of the test's own on the test's display.
class WindowManager {
public:
    void Start() {
        process_.start(u"openbox"_s, {u"--sm-disable"_s});
        ASSERT_TRUE(process_.waitForStarted(kDeadlineMs));
        // Ready once it names its check window and manages windows.
        QTRY_VERIFY_WITH_TIMEOUT(
            RootProperty(u"_NET_SUPPORTING_WM_CHECK"_s).contains(u"window id"_s) &&
                RootProperty(u"_NET_CLIENT_LIST"_s).startsWith(u"_NET_CLIENT_LIST(WINDOW)"_s),
            kDeadlineMs);
    }

    // Ends it as a crash would: nothing tidied up behind it.
    void Kill() {
        process_.kill();
        ASSERT_TRUE(process_.waitForFinished(kDeadlineMs));
    }

private:
    QProcess process_;
};

struct DesktopStep {
    const char* state;
    std::function<void(WindowManager&)> enter;
    QString textuso;
};

TEST(TopmostOnX11, TextusoSaysOneOnlyWhenTheWindowManagerKeepsTheWindowAbove) {
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb"_s);
    ASSERT_EQ(Platform::Current().Name(), u"xcb"_s);
    ASSERT_FALSE(RootProperty(u"_NET_SUPPORTING_WM_CHECK"_s).contains(u"window id"_s))
        << "the display starts without a window manager";

    const DesktopStep steps[] = {
        {"no window manager", [](WindowManager&) {}, u"0"_s},
        {"openbox running", [](WindowManager& wm) { wm.Start(); }, u"1"_s},
        {"openbox killed", [](WindowManager& wm) { wm.Kill(); }, u"0"_s},
    };
    WindowManager windowManager;
    for (const DesktopStep& step : steps) {
        SCOPED_TRACE(step.state);
        step.enter(windowManager);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        Form1 form;
        form.Form_Load();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, kDeadlineMs));
        auto* textuso = form.findChild<QLineEdit*>(u"Textuso"_s);
        ASSERT_NE(textuso, nullptr);
        const WId native = form.winId();
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            textuso->setText(u"うそ"_s);
            form.いちばん上_Click();
            EXPECT_EQ(textuso->text(), step.textuso);
        }
        EXPECT_EQ(form.winId(), native) << "the native window is kept, not re-created";
        if (step.textuso == u"1"_s) {
            EXPECT_TRUE(WindowState(native).contains(u"_NET_WM_STATE_ABOVE"_s))
                << WindowState(native).toStdString();
        }
    }
}

} // namespace
