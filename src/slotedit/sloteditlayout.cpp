/*
 * Lays out only a stretch of the text and keeps the horizontal scroll across rebuilds. Update
 * first makes sure the stretch holds both the view's left edge and the caret, then computes the
 * scroll in the stretch's pixels and stores it back as a character and an offset. The position
 * mappings read the values saved by the last Build, so they hold only until the next edit or
 * composition change.
 */
#include "sloteditlayout.h"

#include "sloteditcontrol.h"
#include "slotedittext.h"

#include <algorithm>

using namespace SlotEditText;

namespace {

// Text laid out on each side of what shows and of the caret.
constexpr int kLayoutBefore = 256;
constexpr int kLayoutAfter = 2048;

} // namespace

SlotEditLayout::SlotEditLayout() = default;
SlotEditLayout::~SlotEditLayout() = default;

// The view's character and offset stay, so the next Update rebuilds around the same place. Until
// then there is no layout for Line to read.
void SlotEditLayout::Invalidate() {
    layout_.reset();
}

void SlotEditLayout::ResetView() {
    scrollChar_ = 0;
    scrollPx_ = 0;
    Invalidate();
}

void SlotEditLayout::TextReplaced(const SlotEditReplacement& r) {
    const int end = r.position + r.removed;
    // With the edge at 100, replacing 3 characters at 10 by 5 moves it to 102. An edge inside the
    // removed part falls back to its start. A pure insertion exactly at the edge matches neither
    // branch.
    if (scrollChar_ > end || (r.removed > 0 && scrollChar_ == end)) {
        scrollChar_ += r.inserted - r.removed;
    } else if (scrollChar_ > r.position) {
        scrollChar_ = r.position;
        scrollPx_ = 0;
    }
    Invalidate();
}

// Asks for a margin of 64 characters on the left and 1024 on the right, unless the stretch ends
// with the text there. Build lays out about four times and twice that, so small caret moves rarely
// rebuild.
bool SlotEditLayout::Covers(int first, int last) const {
    return layout_ && start_ <= first && last <= end_ &&
           (start_ == 0 || first - start_ >= kLayoutBefore / 4) &&
           (end_ == size_ || end_ - last >= kLayoutAfter / 2);
}

void SlotEditLayout::EnsureStretch(const SlotEditControl& control, const QFont& font,
                                   Qt::LayoutDirection direction) {
    const int cursor = control.Cursor();
    const QString& text = control.Text();
    if (cursor < scrollChar_) {
        scrollChar_ = cursor;
        scrollPx_ = 0;
    } else if (cursor - scrollChar_ > kLayoutAfter / 2) {
        // Far to the right of the view: start near the caret; the scroll that follows
        // puts the caret at the view's right edge.
        scrollChar_ = EdgeSplittingNoPair(text, cursor - kLayoutAfter / 4);
        scrollPx_ = 0;
    }
    const int first = std::min(scrollChar_, cursor);
    const int last = std::max(scrollChar_, cursor);
    // A caret moving without a composition needs no new layout.
    if (layout_ && Covers(first, last) && (composed_ == 0 || cursor_ == cursor)) {
        cursor_ = cursor;
        return;
    }
    const int size = control.Size();
    Build(control, font, direction, EdgeSplittingNoPair(text, std::max(0, first - kLayoutBefore)),
          EdgeSplittingNoPair(text, std::min(size, last + kLayoutAfter)));
}

void SlotEditLayout::Build(const SlotEditControl& control, const QFont& font,
                           Qt::LayoutDirection direction, int start, int end) {
    auto layout = std::make_unique<QTextLayout>(
        DisplayText(QStringView(control.Text()).mid(start, end - start)), font);
    QTextOption option = layout->textOption();
    option.setTextDirection(direction);
    // Without this, naturalTextWidth leaves trailing spaces out and ScrollFor would take the text
    // for narrower than it is.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int cursor = control.Cursor();
    const bool composing = control.Composing() && start <= cursor && cursor <= end;
    if (composing) {
        layout->setPreeditArea(cursor - start, control.Preedit());
        QList<QTextLayout::FormatRange> formats = control.PreeditFormats();
        for (QTextLayout::FormatRange& range : formats)
            range.start += cursor - start;
        layout->setFormats(formats);
    }
    layout->beginLayout();
    // No width is set, so this one line takes the whole stretch unwrapped.
    layout->createLine();
    layout->endLayout();
    layout_ = std::move(layout);
    start_ = start;
    end_ = end;
    size_ = control.Size();
    cursor_ = cursor;
    composed_ = composing ? Length(control.Preedit()) : 0;
    compositionCursor_ = composing ? control.PreeditCursor() : 0;
}

bool SlotEditLayout::CompositionInStretch() const {
    return composed_ > 0;
}

int SlotEditLayout::LayoutPosition(int position) const {
    const int inStretch = std::clamp(position, start_, end_) - start_;
    // The caret's own position maps to the composition's start. With start_ 100, cursor_ 110 and
    // composed_ 3, position 110 gives 10 and 111 gives 14.
    if (CompositionInStretch() && position > cursor_)
        return inStretch + composed_;
    return inStretch;
}

int SlotEditLayout::TextPosition(int layoutPosition) const {
    int position = start_ + layoutPosition;
    if (CompositionInStretch() && position > cursor_)
        position = std::max(cursor_, position - composed_);
    return std::clamp(position, 0, size_);
}

int SlotEditLayout::CaretLayoutPosition() const {
    return LayoutPosition(cursor_) + compositionCursor_;
}

qreal SlotEditLayout::XOf(int position) const {
    return Line().cursorToX(LayoutPosition(position));
}

// Scrolls as a line edit does: the whole text from the left when it fits, else just far
// enough to show the caret, and never past the text's end.
qreal SlotEditLayout::ScrollFor(qreal width) const {
    const QTextLine line = Line();
    const qreal caretX = qRound(line.cursorToX(CaretLayoutPosition()));
    // Only then is the line's right end the text's end; otherwise its width says nothing about
    // fitting or scrolling too far.
    const bool reachesEnd = end_ == size_;
    const qreal widthUsed = qRound(line.naturalTextWidth()) + 1;
    qreal scroll = XOf(scrollChar_) + scrollPx_;
    if (start_ == 0 && reachesEnd && widthUsed <= width)
        scroll = 0;
    else if (caretX - scroll >= width)
        scroll = caretX - width + 1;
    else if (caretX - scroll < 0)
        scroll = caretX;
    else if (reachesEnd && widthUsed - scroll < width)
        scroll = widthUsed - width + 1;
    // Only in a stretch from 0 is x 0 the text's own left edge.
    if (start_ == 0)
        scroll = std::max<qreal>(0, scroll);
    return scroll;
}

void SlotEditLayout::Update(const SlotEditControl& control, const QFont& font,
                            Qt::LayoutDirection direction, qreal width) {
    EnsureStretch(control, font, direction);
    const qreal scroll = ScrollFor(width);
    // Not past the caret: EnsureStretch would take that for a caret left of the view and drop the
    // pixel offset.
    scrollChar_ =
        std::min(TextPosition(Line().xToCursor(scroll, QTextLine::CursorOnCharacter)), cursor_);
    // Makes ScrollFor start from this same scroll next time, even in another stretch.
    scrollPx_ = scroll - XOf(scrollChar_);
}
