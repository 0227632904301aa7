#include "desktop.h"
#include "placement.h"

#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMimeDatabase>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <utility>

using namespace Qt::Literals::StringLiterals;

// Window placement and persistent drawing.
//
// Drawing that stays goes into a backing image held by a transparent child widget
// (PersistentDrawing) that covers the drawn-on widget and paints the image on every
// repaint. It lies below the widget's other children, as drawing on a window's
// surface lies below its controls, and lets every mouse event through.
namespace Module1 {

namespace {

const QScreen* ScreenOf(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// The screen's size in pixels (800 x 600 when there is no screen at all).
QSize ScreenPixels(const QWidget* widget) {
    const QScreen* screen = ScreenOf(widget);
    return screen ? screen->geometry().size() : QSize(800, 600);
}

// Where a window's drawing goes: the client area, which for a main window is its
// central widget (below the menu bar), else the widget itself.
QWidget* DrawingSurface(QWidget* widget) {
    if (auto* main = qobject_cast<QMainWindow*>(widget); main && main->centralWidget())
        return main->centralWidget();
    return widget;
}

class PersistentDrawing final : public QWidget {
public:
    explicit PersistentDrawing(QWidget* surface) : QWidget(surface) {
        setObjectName(u"PersistentDrawing"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        image_ = BlankImage(ScreenPixels(surface).expandedTo(surface->size()));
        setGeometry(surface->rect());
        lower();
        show();
        surface->installEventFilter(this);
    }

    // The drawing of `surface`, made on first use.
    static PersistentDrawing& Of(QWidget* surface) {
        const auto children = surface->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (auto* drawing = dynamic_cast<PersistentDrawing*>(child))
                return *drawing;
        }
        return *new PersistentDrawing(surface);
    }

    // The backing image, in the widget's own pixels (device-independent).
    QImage& Image() { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), image_);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            FollowSurface();
        return false;
    }

private:
    QImage BlankImage(QSize size) const {
        const qreal ratio = devicePixelRatioF();
        QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        return image;
    }

    // Covers the whole surface; a surface that has grown beyond the image gets a larger
    // image with the drawing kept.
    void FollowSurface() {
        const QSize size = parentWidget()->size();
        setGeometry(QRect(QPoint(0, 0), size));
        const QSize held = image_.deviceIndependentSize().toSize();
        if (held.width() >= size.width() && held.height() >= size.height())
            return;
        QImage larger = BlankImage(held.expandedTo(size));
        QPainter(&larger).drawImage(QPoint(0, 0), image_);
        image_ = std::move(larger);
    }

    QImage image_;
};

// The icon the desktop shows for the file: its MIME type's icon from the icon theme,
// else the file icon that Qt's platform integration or style gives.
QIcon FileIcon(const QFileInfo& file) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = QFileIconProvider().icon(file);
    return icon;
}

} // namespace

void CenterOnScreen(QWidget* window) {
    if (!window)
        return;
    const double perPixel = TwipsPerPixel(window);
    const QScreen* screen = ScreenOf(window);
    const QRect area = screen ? screen->geometry() : QRect(QPoint(0, 0), ScreenPixels(window));
    const QSize frame = window->frameGeometry().size();
    const double top = (area.height() * perPixel - frame.height() * perPixel) / 2.0;
    window->move(window->frameGeometry().x(), area.y() + TwipsToPixels(top, window));
    const double left = (area.width() * perPixel - frame.width() * perPixel) / 2.0;
    window->move(area.x() + TwipsToPixels(left, window), window->frameGeometry().y());
}

void BringToFront(QWidget* window) {
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void DrawFileIcon(QWidget* picture, const QString& path) {
    if (!picture || path.isEmpty())
        return;
    const QFileInfo file(path);
    if (!file.exists())
        return;
    const QIcon icon = FileIcon(file);
    if (icon.isNull())
        return;
    QWidget* surface = DrawingSurface(picture);
    const int large = surface->style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, surface);
    PersistentDrawing& drawing = PersistentDrawing::Of(surface);
    const QPixmap pixmap = icon.pixmap(QSize(large, large), drawing.devicePixelRatioF());
    QPainter(&drawing.Image()).drawPixmap(QPoint(0, 0), pixmap);
    drawing.update();
}

void DrawSeparatorLines(QWidget* window) {
    if (!window)
        return;
    QWidget* surface = DrawingSurface(window);
    const double perPixel = TwipsPerPixel(surface);
    const double screenWidth = ScreenPixels(surface).width() * perPixel;
    const int right = TwipsToPixels(screenWidth, surface);
    const int first = TwipsToPixels(0, surface);
    const int second = TwipsToPixels(10, surface);

    PersistentDrawing& drawing = PersistentDrawing::Of(surface);
    QPainter painter(&drawing.Image());
    painter.setPen(QPen(surface->palette().color(QPalette::Dark), 1));
    painter.drawLine(0, first, right, first);
    painter.setPen(QPen(surface->palette().color(QPalette::Light), 1));
    painter.drawLine(0, second, right, second);
    painter.end();
    drawing.update();
}

} // namespace Module1
