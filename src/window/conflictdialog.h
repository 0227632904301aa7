#pragma once

#include "slotsession.h"

#include <QString>

class QWidget;

// The question about a conflict copy: the slot's text and the copy's side by side, each
// in a read-only box (a long text shows only its start, so the dialog opens at once even
// for megabytes), and three answers. Escape, the close box and Enter (the default
// button) leave it for later.
[[nodiscard]] SlotStore::SessionView::ConflictAnswer
AskAboutConflictCopy(QWidget* parent, int index, const QString& slotText, const QString& copyText,
                     const QString& copyName);

// The start of `text` that a box shows: the whole text up to `shown` characters, else
// that many and a line that says how many more there are.
[[nodiscard]] QString TextStart(const QString& text, qsizetype shown);
