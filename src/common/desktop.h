#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

// Shell, help, sound and desktop helpers on the freedesktop stack.
//
// Documents open with the user's default application (GIO and the freedesktop MIME
// associations), sounds play through the sound server (libcanberra), the wallpaper is
// the desktop's GSettings value, and drawing goes into a persistent layer of the
// widget. Nothing is shown to the user; a missing facility gives False, the empty text
// or nothing drawn. No path is ever handed to a shell.
namespace Module1 {

// Opens the file at `path` with the default application for its type, without a
// shell. False (and nothing launched) when ExistsAsFile(path) is false, when no
// application is associated with the type, or when the launch fails. `window` is the
// window asking; the launch does not need it.
[[nodiscard]] bool OpenWithShell(QWidget* window, const QString& path);

// The absolute path of the program that opens files like the one at `path` (the
// default application's executable, looked up in PATH). The empty text when
// ExistsAsFile(path) is false, when no application is associated with the type, or
// when its executable cannot be found.
[[nodiscard]] QString FindProgramFor(const QString& path);

// Opens the help file with its default viewer, as OpenWithShell does. False when
// ExistsAsFile(helpFile) is false or when it cannot be opened.
[[nodiscard]] bool ShowHelpFinder(QWidget* window, const QString& helpFile);

// Starts playing the sound file (WAV or Ogg Vorbis) in the background and returns at
// once. False when no sound can be played: a missing or non-audio file, no sound
// server, or no application object to own the playback until it ends (call it on the
// application's thread).
[[nodiscard]] bool PlaySoundFile(const QString& path);

// Sets the desktop picture (GSettings org.gnome.desktop.background): first the
// placement, "wallpaper" (tiled) when `tile` is not 0, else "centered"; then the
// picture itself, for the light and the dark style. An empty path removes the
// picture. True when the picture was stored; False when the desktop has no such
// settings.
[[nodiscard]] bool SetWallpaper(const QString& picturePath, qint16 tile);

// The path of the desktop picture, or the empty text when none is set, when it is not
// a local file, or when the desktop has no such settings.
[[nodiscard]] QString GetWallpaper();

// Centres the window (its outer frame) on its screen: first the top, then the left,
// computed in twips. A window larger than the screen gets a negative top or left.
void CenterOnScreen(QWidget* window);

// Brings the window to the front: restored when minimized, raised and activated (on X11
// through the window manager; on Wayland by an activation request, where the compositor
// supports one and decides whether the window takes the focus).
void BringToFront(QWidget* window);

// Draws the icon the desktop shows for the file at `path` at 0, 0 of `picture`, at
// the large icon size, into the widget's persistent drawing. A file that does not
// exist draws nothing.
void DrawFileIcon(QWidget* picture, const QString& path);

// Draws two lines across the screen's width along the top of the window's client
// area (the central widget of a main window): at 0 twips in the palette's Dark
// colour, at 10 twips in its Light colour. They stay in the widget's persistent
// drawing, so every repaint shows them.
void DrawSeparatorLines(QWidget* window);

} // namespace Module1
