// The window under bad stored placement, driven in-process on the offscreen platform:
// the real Form1 reads a settings file written byte for byte by the test. Each bad
// value leaves its property where the window would stand without it, good values next
// to it still apply, closing never crashes, and a settings file that cannot be written
// does not stop the close.
#include "form1.h"
#include "placement.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testing_support::ReadBytes;
using testing_support::SettingsPath;
using testing_support::WriteBytes;

namespace {

void WriteSettings(const QByteArray& section) {
    QFile::remove(SettingsPath());
    QDir(SettingsPath()).removeRecursively();
    WriteBytes(SettingsPath(), section);
}

QByteArray Placement(const QByteArray& left, const QByteArray& top, const QByteArray& width,
                     const QByteArray& height) {
    return "[WindowPos]\nTop=" + top + "\nLeft=" + left + "\nWidth=" + width +
           "\nHeight=" + height + "\n";
}

// Where and how large the window stands with nothing stored.
struct Geometry {
    QPoint position;
    QSize size;
};

Geometry Unplaced() {
    QFile::remove(SettingsPath());
    Form1 window;
    window.Form_Load();
    window.show(); // the platform frames the window as it shows
    QTest::qWait(0);
    return {window.pos(), window.frameGeometry().size()};
}

// Shows the window and waits until a stored size, if any, has been applied.
void ShowAndSettle(Form1& window) {
    const Module1::OuterSizeRestore* restore = Module1::OuterSizeRestore::Waiting(window);
    std::optional<QSignalSpy> applied;
    if (restore)
        applied.emplace(restore, &Module1::OuterSizeRestore::Applied);
    window.show();
    if (applied) {
        EXPECT_TRUE(applied->count() == 1 || applied->wait(60000));
    }
    EXPECT_EQ(Module1::OuterSizeRestore::Waiting(window), nullptr);
}

// The stored placement after a close: four finite numbers.
bool HoldsValidPlacement() {
    QSettings settings(SettingsPath(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    for (const char* key : {"Top", "Left", "Width", "Height"}) {
        bool ok = false;
        const double value =
            settings.value(u"WindowPos/"_s + QLatin1StringView(key)).toString().toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return false;
    }
    return true;
}

// Closes the window as the close box does; true when it closed.
bool CloseWindow(Form1& window) {
    window.close();
    return !window.isVisible();
}

// All bytes of a literal, NULs included, without the final NUL.
template <std::size_t N> QByteArray Bytes(const char (&literal)[N]) {
    return QByteArray(literal, N - 1);
}

struct Value {
    QByteArray text;
    std::optional<double> twips; // what it stands for, when the window should use it
};

// At least thirty values: not numbers, not finite, beyond what a 32-bit float or the
// window system (16-bit coordinates) holds, digits that are not ASCII, and a few good
// values written oddly, which must still apply.
const Value kValues[] = {
    {"", {}},
    {" ", {}},
    {"abc", {}},
    {"12abc", {}},
    {"1,5", {}}, // a list to the settings store
    {"1,500", {}},
    {"0x10", {}},
    {"nan", {}},
    {"-nan", {}},
    {"NaN", {}},
    {"inf", {}},
    {"-inf", {}},
    {"Infinity", {}},
    {"1e999", {}},
    {"-1e999", {}},
    {"1e308", {}},
    {"-1e308", {}},
    {"3.5e38", {}},               // beyond a 32-bit float
    {"99999999999999999999", {}}, // beyond a 32-bit float too
    {"491520", {}},               // 32768 pixels: beyond X11's coordinates
    {"-491520", {}},
    {"1e-300", 0.0}, // tiny: a finite number, so it applies (as 0)
    {"4.9e-324", 0.0},
    {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", {}}, // "１２３" full-width digits
    {"\xD9\xA1\xD9\xA2\xD9\xA3", {}},             // Arabic-Indic digits
    {"\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89", {}}, // "一二三"
    {"12 34", {}},
    {"+", {}},
    {"-", {}},
    {".", {}},
    {"1e", {}},
    {"--5", {}},
    {"1.5.5", {}},
    {"true", {}},
    {"@Invalid()", {}},
    {"@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)", {}}, // a stored integer, not a text
    {"@ByteArray(1500)", {}},
    {"\xFF\xFE", {}},
    {"\"1500\"", 1500.0},
    {" 1500 ", 1500.0},
    {"1500.4", 1500.4},
    {"-1500", -1500.0},
    {"491505", 491505.0}, // 32767 pixels: the largest the window system holds
};

class BadPlacement : public testing::Test {
protected:
    void TearDown() override {
        QFile::setPermissions(SettingsPath(), QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(SettingsPath());
        QDir(SettingsPath()).removeRecursively();
    }
};

TEST_F(BadPlacement, EachBadPositionLeavesItsCoordinateAndTheOtherStillApplies) {
    const Geometry unplaced = Unplaced();
    for (const Value& v : kValues) {
        SCOPED_TRACE("value \"" + v.text.toStdString() + "\"");
        for (const bool left : {true, false}) {
            SCOPED_TRACE(left ? "Left" : "Top");
            WriteSettings(left ? Placement(v.text, "3000", "", "")
                               : Placement("3000", v.text, "", ""));
            Form1 window;
            window.Form_Load();
            const int good = Module1::TwipsToPixels(3000, &window);
            const int expected = v.twips ? Module1::TwipsToPixels(*v.twips, &window)
                                         : (left ? unplaced.position.x() : unplaced.position.y());
            EXPECT_EQ(left ? window.pos().x() : window.pos().y(), expected);
            EXPECT_EQ(left ? window.pos().y() : window.pos().x(), good);
            EXPECT_TRUE(CloseWindow(window));
            EXPECT_TRUE(HoldsValidPlacement());
        }
    }
}

TEST_F(BadPlacement, BadValuesInEveryKeyLeaveTheWindowAsItStandsUnplaced) {
    const Geometry unplaced = Unplaced();
    for (const Value& v : kValues) {
        if (v.twips)
            continue;
        SCOPED_TRACE("value \"" + v.text.toStdString() + "\"");
        WriteSettings(Placement(v.text, v.text, v.text, v.text));
        Form1 window;
        window.Form_Load();
        ShowAndSettle(window);
        EXPECT_EQ(window.pos(), unplaced.position);
        EXPECT_EQ(window.frameGeometry().size(), unplaced.size);
        EXPECT_TRUE(CloseWindow(window));
        EXPECT_TRUE(HoldsValidPlacement());
    }
}

// A bad size value next to a good one: the good one applies, the bad one is left.
TEST_F(BadPlacement, BadSizeLeavesItsDimensionAndTheOtherStillApplies) {
    const Geometry unplaced = Unplaced();
    for (const QByteArray& bad : {QByteArray("nan"), QByteArray("0"), QByteArray("-4500"),
                                  QByteArray("491520"), QByteArray("abc")}) {
        SCOPED_TRACE("value \"" + bad.toStdString() + "\"");
        WriteSettings(Placement("3000", "3000", bad, "6000"));
        Form1 window;
        window.Form_Load();
        ShowAndSettle(window);
        EXPECT_EQ(window.frameGeometry().width(), unplaced.size.width());
        EXPECT_EQ(window.frameGeometry().height(), Module1::TwipsToPixels(6000, &window));
        EXPECT_TRUE(CloseWindow(window));
    }
}

// Mounts `folder` over itself read-only (for root, whom file modes do not stop);
// unmounted at the end.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : folder_(QFile::encodeName(folder)) {
        if (::geteuid() != 0) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            made_ = true;
            chmodded_ = true;
            return;
        }
        if (::mount(folder_.constData(), folder_.constData(), nullptr, MS_BIND, nullptr) != 0)
            return;
        mounted_ = true;
        made_ = ::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) == 0;
    }
    ~ReadOnlyFolder() {
        if (mounted_)
            ::umount2(folder_.constData(), MNT_DETACH);
        if (chmodded_)
            QFile::setPermissions(QFile::decodeName(folder_),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool Made() const { return made_; }

private:
    QByteArray folder_;
    bool mounted_ = false;
    bool chmodded_ = false;
    bool made_ = false;
};

TEST_F(BadPlacement, SettingsFilesThatAreNotSettingsNeitherStopTheStartNorTheClose) {
    const Geometry unplaced = Unplaced();
    struct Case {
        const char* label;
        QByteArray content;
    };
    const Case cases[] = {
        {"binary", Bytes("\x00\xFF\xFE\x01[\x00]=\n\xC0\xAF")},
        {"section name without brackets", "WindowPos\nLeft=3000\nTop=3000\n"},
        {"missing section", "Left=3000\nTop=3000\n[Other]\nWidth=3000\n"},
        {"UTF-16", Bytes("\xFF\xFE[\0W\0i\0n\0]\0\n\0L\0=\0\x33\0")},
        {"only equals signs", "====\n[]\n="},
        {"huge line", QByteArray(1 << 20, '[')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteSettings(c.content);
        Form1 window;
        window.Form_Load();
        EXPECT_EQ(window.pos(), unplaced.position);
        ShowAndSettle(window);
        EXPECT_EQ(window.frameGeometry().size(), unplaced.size);
        EXPECT_TRUE(CloseWindow(window));
        EXPECT_TRUE(HoldsValidPlacement());
    }
}

TEST_F(BadPlacement, ASettingsPathThatIsAFolderDoesNotStopTheClose) {
    const Geometry unplaced = Unplaced();
    QFile::remove(SettingsPath());
    ASSERT_TRUE(QDir().mkpath(SettingsPath()));
    Form1 window;
    window.Form_Load();
    ShowAndSettle(window);
    EXPECT_EQ(window.pos(), unplaced.position);
    EXPECT_TRUE(CloseWindow(window));
    EXPECT_TRUE(QFileInfo(SettingsPath()).isDir());
}

TEST_F(BadPlacement, AReadOnlySettingsFileIsReadAndDoesNotStopTheClose) {
    // A settings folder of its own, so that only this file is read-only.
    const QTemporaryDir configHome;
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfigHome); });
    const QByteArray stored = Placement("3000", "4500", "", "");
    WriteSettings(stored);
    ASSERT_TRUE(QFile::setPermissions(SettingsPath(), QFile::ReadOwner | QFile::ReadGroup));
    const ReadOnlyFolder readOnly(configHome.path());
    if (!readOnly.Made())
        GTEST_SKIP() << "cannot make a read-only folder here";

    auto window = std::make_unique<Form1>();
    window->Form_Load();
    EXPECT_EQ(window->pos(), QPoint(Module1::TwipsToPixels(3000, window.get()),
                                    Module1::TwipsToPixels(4500, window.get())));
    window->show();
    window->move(window->pos() + QPoint(7, 7)); // so a write would change the file
    EXPECT_TRUE(CloseWindow(*window));
    window.reset();
    EXPECT_EQ(ReadBytes(SettingsPath()), stored);
}

} // namespace
