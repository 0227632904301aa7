#pragma once

#include "outcome.h"

#include <QString>
#include <QtGlobal>

// Making sure a folder exists (asking the user first if the caller wishes) and
// removing a folder with the files in it. These are the only routines of the program
// that talk to the user through message boxes.
namespace Module1 {

// True when the folder `path` exists on return; False when the user declined or the
// folder could not be made. `ask` -1 asks before making the folder and tells the user
// when it could not be made; any other value works silently. Every missing level is
// made; when more than one level was needed, `path` gains a final "/" (the caller's
// variable keeps it). Nothing is thrown: each failing step is noted and the next one
// runs, and the noted failure decides the result.
[[nodiscard]] bool EnsureFolder(QString& path, qint16 ask);

// Deletes the folder's own non-hidden files (a symbolic link is removed as a link,
// never followed), then the folder itself. Subfolders are not entered, so a subfolder
// or a hidden file left inside makes removing the folder fail. A folder that can never
// be removed (a symbolic link to a folder, the root, a mount point, "." or "..") is
// refused before anything is deleted. Like every existence test it passes over hidden
// names: a hidden folder is removed only when `path` ends with "/". The failure says
// why; a path that names nothing succeeds, as there is nothing to remove. Never throws.
[[nodiscard]] Outcome RemoveFolder(QString path);

} // namespace Module1
