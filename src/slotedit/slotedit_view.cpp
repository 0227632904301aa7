/*
 * Places one line of text inside the style's line-edit frame, paints it with its selection and
 * carets, and drives the caret's blinking. LineRect and Scroll tie layout coordinates to widget
 * coordinates, and painting and hit testing both go through them, so a click lands where the text
 * is drawn. Positions come in two kinds, those in the control's text and those in the layout,
 * which also counts the composition; layout_ converts between them. Relayout has to run before the
 * layout is drawn, so paintEvent starts with it.
 */
#include "slotedit.h"
#include "slotedittext.h"

#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <algorithm>

// The slot editor's geometry, painting and caret blink.

using namespace SlotEditText;

namespace {

// QLineEdit's inner margins around the text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

} // namespace

// ---- View ----

// The view's left edge in the layout, for the box's current width.
qreal SlotEdit::Scroll() const {
    return layout_.ScrollFor(LineRect().width());
}

// Centres a line of the font's height in the style's contents area. The + 1 puts an odd spare
// pixel above the text: contents 20 high with a font 15 high give (20 - 15 + 1) / 2 = 3 pixels
// above and 2 below.
QRect SlotEdit::LineRect() const {
    QStyleOptionFrame panel;
    InitStyleOption(&panel);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const int height = fontMetrics().height();
    const int top = r.y() + (r.height() - height + 1) / 2;
    return {r.x() + kHorizontalMargin, top, r.width() - 2 * kHorizontalMargin, height};
}

void SlotEdit::InitStyleOption(QStyleOptionFrame* option) const {
    // initFrom comes first because it sets the rectangle and the state that the lines below
    // replace or add to.
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    option->features = QStyleOptionFrame::None;
}

QPointF SlotEdit::TextOrigin() const {
    const QRect line = LineRect();
    // The laid-out line can have a larger ascent than the widget's font, for instance when a
    // fallback font supplies some characters. Raising the origin by the difference keeps the
    // baseline in place: ascents of 14 and 12 put it 2 pixels above LineRect.
    const qreal ascent = qRound(layout_.Line().ascent());
    return QPointF(line.x() - Scroll(), line.y() - (ascent - fontMetrics().ascent()));
}

void SlotEdit::paintEvent(QPaintEvent* /*event*/) {
    Relayout();
    QPainter painter(this);
    QStyleOptionFrame panel;
    InitStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // Scrolled text can reach past the contents area, so it is clipped there. The panel is drawn
    // before this, or its frame would be cut off too.
    painter.setClipRect(contents);
    const QPointF origin = TextOrigin();
    painter.setPen(palette().text().color());
    QList<QTextLayout::FormatRange> selections;
    if (hasSelectedText()) {
        QTextLayout::FormatRange range;
        range.start = layout_.LayoutPosition(control_.SelectionStart());
        // Both ends are converted, because the selection is held in text positions while the range
        // counts in layout positions.
        range.length = layout_.LayoutPosition(control_.SelectionEnd()) - range.start;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    const QTextLayout& layout = layout_.Layout();
    layout.draw(&painter, origin, selections, contents);
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    if (cursorVisible_ && !control_.CaretHidden() && hasFocus())
        layout.drawCursor(&painter, origin, layout_.CaretLayoutPosition(), caretWidth);
    // The drop caret ignores blinking and focus, since a drag can come from another window. A
    // position outside the stretch that is laid out has no place to draw at.
    if (dropCursor_ >= layout_.StretchStart() && dropCursor_ <= layout_.StretchEnd())
        layout.drawCursor(&painter, origin, layout_.LayoutPosition(dropCursor_), caretWidth);
}

QRect SlotEdit::cursorRect() const {
    const QRect line = LineRect();
    const qreal x = layout_.Line().cursorToX(layout_.CaretLayoutPosition());
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    // Leaves five pixels of slack on either side: a caret 1 wide at x 40 gives a rectangle from 35
    // that is 11 wide. timerEvent repaints this area alone, so it must cover what paintEvent draws
    // for the caret.
    return {line.x() + qRound(x - Scroll()) - 5, line.y(), caretWidth + 10, line.height()};
}

QRect SlotEdit::characterRect(int position) const {
    if (position < layout_.StretchStart() || position >= layout_.StretchEnd())
        return {};
    const QRect line = LineRect();
    const qreal scroll = Scroll();
    const qreal left = layout_.XOf(position);
    // The right edge comes from the next cursor stop, not from position + 1, so a character of
    // several code units gets one rectangle.
    const int next =
        SlotEditText::StepCursor(control_.Text(), position, true, QTextLayout::SkipCharacters);
    const qreal right = layout_.XOf(std::min(next, layout_.StretchEnd()));
    return QRect(line.x() + qRound(left - scroll), line.y(), qRound(right - left), line.height());
}

// The position at `point` in the text as shown, the composition counted in.
int SlotEdit::ShownPositionAt(const QPoint& point) const {
    const qreal x = point.x() - LineRect().x() + Scroll();
    // The line counts from the start of the stretch, so index 12 in a stretch starting at 1000 is
    // position 1012. The composition stays counted in, as CommitForPointer expects of `shown`.
    return layout_.StretchStart() + layout_.Line().xToCursor(x, QTextLine::CursorBetweenCharacters);
}

int SlotEdit::PositionAt(const QPoint& point, QTextLine::CursorPosition mode) const {
    const qreal x = point.x() - LineRect().x() + Scroll();
    return layout_.TextPosition(layout_.Line().xToCursor(x, mode));
}

int SlotEdit::cursorPositionAt(const QPoint& point) const {
    return PositionAt(point, QTextLine::CursorBetweenCharacters);
}

bool SlotEdit::InSelection(const QPoint& point) const {
    if (!hasSelectedText())
        return false;
    // CursorOnCharacter finds the character under the point rather than the nearest gap, so the
    // right half of the last selected character still counts. The end is exclusive: a selection
    // from 2 to 5 covers characters 2, 3 and 4.
    const int position = PositionAt(point, QTextLine::CursorOnCharacter);
    return position >= control_.SelectionStart() && position < control_.SelectionEnd();
}

QSize SlotEdit::sizeHint() const {
    ensurePolished();
    const QFontMetrics metrics(font());
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // With a font 12 high and icons of 16, this is max(12, max(14, 14)) + 2 = 16, before the style
    // adds its frame.
    const int height = std::max(metrics.height(), std::max(14, icon - 2)) + 2 * kVerticalMargin;
    const int width = metrics.horizontalAdvance(u'x') * 17 + 2 * kHorizontalMargin;
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

QSize SlotEdit::minimumSizeHint() const {
    ensurePolished();
    const QFontMetrics metrics(font());
    const int height = metrics.height() + std::max(2 * kVerticalMargin, metrics.leading());
    const int width = metrics.maxWidth();
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), this);
}

// ---- Caret blink ----

bool SlotEdit::CaretShows() const {
    QStyleOptionFrame option;
    InitStyleOption(&option);
    return !hasSelectedText() ||
           style()->styleHint(QStyle::SH_BlinkCursorWhenTextSelected, &option, this);
}

void SlotEdit::StartBlinking() {
    if (!CaretShows()) {
        StopBlinking();
        return;
    }
    cursorVisible_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time is a full on-off cycle, so 1000 ms toggles the caret every 500 ms. Below 2
    // the half would be a 0 ms timer, so no timer runs and the caret stays lit.
    if (flash >= 2)
        blinkTimer_.start(flash / 2, this);
    else
        blinkTimer_.stop();
}

// Hides the caret as well as stopping the timer, unlike StartBlinking's branch for a flash time
// too short to blink.
void SlotEdit::StopBlinking() {
    blinkTimer_.stop();
    cursorVisible_ = false;
}

void SlotEdit::timerEvent(QTimerEvent* event) {
    if (event->timerId() == blinkTimer_.timerId()) {
        cursorVisible_ = !cursorVisible_;
        // Only the caret's few pixels: the layout stays as it is.
        update(cursorRect());
    } else if (event->timerId() == tripleClickTimer_.timerId()) {
        // The timer would repeat until stopped, so its first tick ends the wait for a third click.
        tripleClickTimer_.stop();
    } else {
        QWidget::timerEvent(event);
    }
}

void SlotEdit::resizeEvent(QResizeEvent* event) {
    Relayout();
    QWidget::resizeEvent(event);
}

void SlotEdit::changeEvent(QEvent* event) {
    // These changes alter how the same text is shaped, so the layout is invalidated although the
    // text has not changed.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::LayoutDirectionChange) {
        layout_.Invalidate();
        Relayout();
    }
    QWidget::changeEvent(event);
}
