// Window centring and persistent drawing, checked on the pixels a grab of the widget
// shows (the offscreen platform draws exactly as a screen would).
#include "desktop.h"
#include "placement.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The four colours differ from one another, so the colour of a pixel tells whether the background,
// the upper line, the lower line or a control was painted there.
const QColor kBackground(255, 255, 255);
const QColor kShadow(0x20, 0x40, 0x60);
const QColor kHighlight(0xc0, 0xe0, 0xa0);
const QColor kControl(0xff, 0x00, 0xff);

// A window with known palette colours, shown on the offscreen screen.
void Prepare(QWidget& widget, QSize size) {
    // Starts from the widget's own palette, so only the three roles set here change.
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, kBackground);
    palette.setColor(QPalette::Dark, kShadow);
    palette.setColor(QPalette::Light, kHighlight);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
    widget.resize(size);
    widget.show();
    // Pixels are only worth reading once the window is exposed. A failed ASSERT leaves this helper
    // alone; the test that called it runs on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.window()));
}

QImage Grab(QWidget& widget) {
    // One fixed format without transparency, so that pixels from two grabs can be compared as
    // plain numbers.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The x positions in `row` whose colour is not `colour`, as text for a failure message.
QString OffColour(const QImage& image, int row, const QColor& colour, int from, int to) {
    // Looks at `from` up to but not including `to`. An empty result means that the whole stretch
    // has the colour, and it equals the QString() the tests compare with.
    QString off;
    for (int x = from; x < to; ++x) {
        if (image.pixelColor(x, row) != colour)
            off += QString::number(x) + u' ';
    }
    return off;
}

// How far the second line lies below the first. A twip is 1/1440 inch, so at 96 dpi ten of them
// are about 0.67 pixel before rounding, and the result depends on the widget's resolution.
int LineRows(const QWidget& widget) {
    return Module1::TwipsToPixels(10, &widget);
}

// Two lines along the top: the palette's Dark at row 0, its Light 10 twips lower,
// the rest of the window as it was, the window's controls above the lines.
void ExpectSeparatorLines(QWidget& widget, const QRect& control) {
    const QImage image = Grab(widget);
    const int second = LineRows(widget);
    // At 0 both lines would fall on the same row, and the checks below would contradict each
    // other.
    ASSERT_GT(second, 0);
    // The window's two ends and the pixels right beside the control. QRect::right() is the last
    // column inside, so for a control at 100 with width 20 it is 119, and 120 is the first column
    // past it.
    for (int x : {0, control.left() - 1, control.right() + 1, image.width() - 1})
        EXPECT_EQ(image.pixelColor(x, 0), kShadow) << "x " << x;
    EXPECT_EQ(OffColour(image, 0, kShadow, 0, control.left()), QString());
    EXPECT_EQ(OffColour(image, 0, kShadow, control.right() + 1, image.width()), QString());
    EXPECT_EQ(OffColour(image, second, kHighlight, control.right() + 1, image.width()), QString());
    // The row under the second line is background again, so that line is one pixel thick.
    EXPECT_EQ(OffColour(image, second + 1, kBackground, control.right() + 1, image.width()),
              QString());
    // Child widgets are painted after their parent, so lines that belong to the window stay
    // beneath its controls.
    EXPECT_EQ(image.pixelColor(control.center().x(), 0), kControl) << "lines over a control";
    EXPECT_EQ(image.pixelColor(control.center().x(), second), kControl) << "lines over a control";
}

TEST(DesktopDrawing, SeparatorLinesStayThroughRepaints) {
    QWidget window;
    auto* control = new QWidget(&window);
    // Placed at the very top, so that the control covers part of the first line's row.
    control->setGeometry(100, 0, 20, 10);
    QPalette palette;
    palette.setColor(QPalette::Window, kControl);
    control->setPalette(palette);
    // A child widget does not fill its background by default, and the control's colour would not
    // appear without this.
    control->setAutoFillBackground(true);
    // The window's new palette reaches the control too, but the Window colour set on the control
    // itself is kept.
    Prepare(window, QSize(300, 60));

    Module1::DrawSeparatorLines(&window);
    ExpectSeparatorLines(window, control->geometry());

    // Paints everything anew at once: lines drawn a single time onto the old content would be lost
    // here.
    window.repaint();
    ExpectSeparatorLines(window, control->geometry());

    // Drawn across the screen's width, so a window made wider still shows them whole.
    const int wider = window.screen()->geometry().width() - 100;
    window.resize(wider, 60);
    // The resize may take effect only after events have run, so the grab is repeated until it has
    // the new width.
    QTRY_COMPARE(Grab(window).width(), wider);
    ExpectSeparatorLines(window, control->geometry());
}

TEST(DesktopDrawing, SeparatorLinesGoBelowTheMenuBarOfAMainWindow) {
    QMainWindow window;
    window.menuBar()->addMenu(u"ふぁいる"_s);
    auto* client = new QWidget;
    window.setCentralWidget(client);
    Prepare(window, QSize(300, 120));
    client->setPalette(window.palette());

    Module1::DrawSeparatorLines(&window);
    // Grabs the central widget, not the window, so row 0 is the first row below the menu bar.
    const QImage image = Grab(*client);
    EXPECT_EQ(OffColour(image, 0, kShadow, 0, image.width()), QString());
    EXPECT_EQ(OffColour(image, LineRows(*client), kHighlight, 0, image.width()), QString());
}

class DesktopDrawIcon : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(files_.isValid());
        testing_support::WriteBytes(files_.filePath(u"note.txt"_s), "memo\n");
        testing_support::WriteBytes(files_.filePath(u"page.html"_s), "<html></html>\n");
        Prepare(picture_, QSize(100, 80));
        // The reference for ChangedPixels, so it has to be taken after the palette and size are
        // set and before an icon is drawn.
        blank_ = Grab(picture_);
    }

    // The pixels that differ from the blank picture: inside the icon's square at 0, 0,
    // and outside it.
    struct Changed {
        int inside = 0;
        int outside = 0;
    };
    Changed ChangedPixels() {
        const int large = picture_.style()->pixelMetric(QStyle::PM_LargeIconSize);
        const QImage image = Grab(picture_);
        Changed changed;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The conditional picks the counter to raise. With a large icon size of 32, the
                // pixel at 31, 31 counts as inside and the one at 32, 5 as outside.
                if (image.pixel(x, y) != blank_.pixel(x, y))
                    ++(x < large && y < large ? changed.inside : changed.outside);
            }
        }
        return changed;
    }

    QTemporaryDir files_;
    QWidget picture_;
    QImage blank_;
};

TEST_F(DesktopDrawIcon, DrawsTheIconOfAnExistingFileAtTheTopLeft) {
    for (const QString& name : {u"note.txt"_s, u"page.html"_s}) {
        SCOPED_TRACE(name.toStdString());
        Module1::DrawFileIcon(&picture_, files_.filePath(name));
        // The icon has to survive a full repaint, as the separator lines do.
        picture_.repaint();
        const Changed changed = ChangedPixels();
        EXPECT_GT(changed.inside, 32) << "no icon drawn";
        EXPECT_EQ(changed.outside, 0) << "drawn outside the icon's square";
    }
}

TEST_F(DesktopDrawIcon, DrawsNothingForAMissingFile) {
    // An empty path is treated like a file that does not exist.
    for (const QString& path : {files_.filePath(u"missing.txt"_s), QString()}) {
        SCOPED_TRACE(path.toStdString());
        Module1::DrawFileIcon(&picture_, path);
        picture_.repaint();
        const Changed changed = ChangedPixels();
        EXPECT_EQ(changed.inside + changed.outside, 0);
    }
}

TEST(DesktopCenter, CentresTheWindowOnTheScreen) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    struct Case {
        const char* what;
        QSize window;
    };
    // Half the difference is expected on each axis: a window 200 by 100 smaller goes to 100, 50,
    // one larger by as much to -100, -50, and one 40 wider gets a left of -20 with a positive top.
    const Case cases[] = {
        {"smaller than the screen", screen - QSize(200, 100)},
        {"larger than the screen: negative top and left", screen + QSize(200, 100)},
        {"wider only", QSize(screen.width() + 40, screen.height() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        // A starting place away from the expected ones, so a call that moved nothing would be
        // noticed.
        window.move(7, 9);
        window.resize(c.window);
        Module1::CenterOnScreen(&window);
        EXPECT_EQ(window.pos(), QPoint((screen.width() - c.window.width()) / 2,
                                       (screen.height() - c.window.height()) / 2));
    }
}

// A hidden, a minimized and a maximized-then-minimized window come to the front shown
// and not minimized, keeping the rest of their state.
TEST(DesktopFront, BringsTheWindowBackShownAndRestored) {
    struct Case {
        const char* what;
        Qt::WindowStates before;
        bool shown;
        Qt::WindowStates after;
    };
    const Case cases[] = {
        {"hidden", Qt::WindowNoState, false, Qt::WindowNoState},
        {"minimized", Qt::WindowMinimized, true, Qt::WindowNoState},
        {"maximized, then minimized", Qt::WindowMaximized | Qt::WindowMinimized, true,
         Qt::WindowMaximized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        // Set before the window is shown, so that it appears in this state. Only the minimized
        // flag may be gone afterwards; a maximized window stays maximized.
        window.setWindowState(c.before);
        if (c.shown)
            window.show();
        Module1::BringToFront(&window);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.windowState(), c.after);
    }
    Module1::BringToFront(nullptr); // nothing to bring: nothing happens
}

} // namespace
