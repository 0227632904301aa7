#include "slotedit.h"
#include "slotedittext.h"

#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <algorithm>

// The slot editor's layout of the stretch around the view, its scrolling, painting and
// caret blink.

using namespace SlotEditText;

namespace {

// Text laid out on each side of what shows and of the caret.
constexpr int kLayoutBefore = 256;
constexpr int kLayoutAfter = 2048;
// QLineEdit's inner margins around the text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

} // namespace

// ---- Layout and view ----

void SlotEdit::InvalidateLayout() {
    stretch_.layout.reset();
}

bool SlotEdit::LayoutCovers(int first, int last) const {
    const int size = Length(state_.text);
    return stretch_.layout && stretch_.start <= first && last <= stretch_.end &&
           (stretch_.start == 0 || first - stretch_.start >= kLayoutBefore / 4) &&
           (stretch_.end == size || stretch_.end - last >= kLayoutAfter / 2);
}

// Lays out the stretch around the view and the caret, unless the current one holds both.
void SlotEdit::EnsureLayout() const {
    const int cursor = state_.cursor;
    if (cursor < scrollChar_) {
        scrollChar_ = cursor;
        scrollPx_ = 0;
    } else if (cursor - scrollChar_ > kLayoutAfter / 2) {
        // Far to the right of the view: start near the caret; the scroll step that
        // follows puts the caret at the view's right edge.
        scrollChar_ = OffPair(state_.text, cursor - kLayoutAfter / 4);
        scrollPx_ = 0;
    }
    const int first = std::min(scrollChar_, cursor);
    const int last = std::max(scrollChar_, cursor);
    if (LayoutCovers(first, last))
        return;
    const int size = Length(state_.text);
    BuildLayout(OffPair(state_.text, std::max(0, first - kLayoutBefore)),
                OffPair(state_.text, std::min(size, last + kLayoutAfter)));
}

void SlotEdit::BuildLayout(int start, int end) const {
    auto layout = std::make_unique<QTextLayout>(
        DisplayText(QStringView(state_.text).mid(start, end - start)), font());
    QTextOption option = layout->textOption();
    option.setTextDirection(layoutDirection());
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const int cursor = state_.cursor;
    if (!preedit_.isEmpty() && start <= cursor && cursor <= end) {
        layout->setPreeditArea(cursor - start, preedit_);
        QList<QTextLayout::FormatRange> formats = preeditFormats_;
        for (QTextLayout::FormatRange& range : formats)
            range.start += cursor - start;
        layout->setFormats(formats);
    }
    layout->beginLayout();
    layout->createLine();
    layout->endLayout();
    stretch_.start = start;
    stretch_.end = end;
    stretch_.layout = std::move(layout);
}

bool SlotEdit::PreeditInStretch() const {
    return !preedit_.isEmpty() && stretch_.start <= state_.cursor && state_.cursor <= stretch_.end;
}

int SlotEdit::LayoutPosition(int position) const {
    const int inStretch = std::clamp(position, stretch_.start, stretch_.end) - stretch_.start;
    if (PreeditInStretch() && position > state_.cursor)
        return inStretch + Length(preedit_);
    return inStretch;
}

int SlotEdit::TextPosition(int layoutPosition) const {
    int position = stretch_.start + layoutPosition;
    if (PreeditInStretch() && position > state_.cursor)
        position = std::max(state_.cursor, position - Length(preedit_));
    return std::clamp(position, 0, Length(state_.text));
}

int SlotEdit::CaretLayoutPosition() const {
    return LayoutPosition(state_.cursor) + (PreeditInStretch() ? preeditCursor_ : 0);
}

qreal SlotEdit::XOf(int position) const {
    return stretch_.layout->lineAt(0).cursorToX(LayoutPosition(position));
}

// Scrolls as a line edit does: the whole text from the left when it fits, else just
// far enough to show the caret, and never past the text's end.
void SlotEdit::UpdateScroll() const {
    EnsureLayout();
    const QTextLine line = stretch_.layout->lineAt(0);
    const qreal width = LineRect().width();
    const qreal caretX = qRound(line.cursorToX(CaretLayoutPosition()));
    const bool reachesEnd = stretch_.end == Length(state_.text);
    const qreal widthUsed = qRound(line.naturalTextWidth()) + 1;
    qreal scroll = XOf(scrollChar_) + scrollPx_;
    if (stretch_.start == 0 && reachesEnd && widthUsed <= width)
        scroll = 0;
    else if (caretX - scroll >= width)
        scroll = caretX - width + 1;
    else if (caretX - scroll < 0)
        scroll = caretX;
    else if (reachesEnd && widthUsed - scroll < width)
        scroll = widthUsed - width + 1;
    if (stretch_.start == 0)
        scroll = std::max<qreal>(0, scroll);
    hscroll_ = scroll;
    scrollChar_ =
        std::min(TextPosition(line.xToCursor(scroll, QTextLine::CursorOnCharacter)), state_.cursor);
    scrollPx_ = scroll - XOf(scrollChar_);
}

QRect SlotEdit::LineRect() const {
    QStyleOptionFrame panel;
    InitStyleOption(&panel);
    const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const int height = fontMetrics().height();
    const int top = r.y() + (r.height() - height + 1) / 2;
    return {r.x() + kHorizontalMargin, top, r.width() - 2 * kHorizontalMargin, height};
}

void SlotEdit::InitStyleOption(QStyleOptionFrame* option) const {
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    option->features = QStyleOptionFrame::None;
}

QPointF SlotEdit::TextOrigin() const {
    const QRect line = LineRect();
    const qreal ascent = qRound(stretch_.layout->lineAt(0).ascent());
    return QPointF(line.x() - hscroll_, line.y() - (ascent - fontMetrics().ascent()));
}

void SlotEdit::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    InitStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    painter.setClipRect(contents);
    UpdateScroll();
    const QPointF origin = TextOrigin();
    painter.setPen(palette().text().color());
    QList<QTextLayout::FormatRange> selections;
    if (hasSelectedText()) {
        QTextLayout::FormatRange range;
        range.start = LayoutPosition(state_.selStart);
        range.length = LayoutPosition(state_.selEnd) - range.start;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections.append(range);
    }
    stretch_.layout->draw(&painter, origin, selections, contents);
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    if (cursorVisible_ && !hideCursor_ && hasFocus())
        stretch_.layout->drawCursor(&painter, origin, CaretLayoutPosition(), caretWidth);
    if (dropCursor_ >= stretch_.start && dropCursor_ <= stretch_.end)
        stretch_.layout->drawCursor(&painter, origin, LayoutPosition(dropCursor_), caretWidth);
}

QRect SlotEdit::cursorRect() const {
    UpdateScroll();
    const QRect line = LineRect();
    const qreal x = stretch_.layout->lineAt(0).cursorToX(CaretLayoutPosition());
    const int caretWidth = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    return {line.x() + qRound(x - hscroll_) - 5, line.y(), caretWidth + 10, line.height()};
}

QRect SlotEdit::characterRect(int position) const {
    UpdateScroll();
    if (position < stretch_.start || position >= stretch_.end)
        return {};
    const QRect line = LineRect();
    const qreal left = XOf(position);
    const int next = StepCursor(state_.text, position, true, QTextLayout::SkipCharacters);
    const qreal right = XOf(std::min(next, stretch_.end));
    return QRect(line.x() + qRound(left - hscroll_), line.y(), qRound(right - left), line.height());
}

int SlotEdit::PositionAt(const QPoint& point, QTextLine::CursorPosition mode) const {
    UpdateScroll();
    const qreal x = point.x() - LineRect().x() + hscroll_;
    return TextPosition(stretch_.layout->lineAt(0).xToCursor(x, mode));
}

// The position at `point` in the text as shown, a composition counted in.
int SlotEdit::ShownPositionAt(const QPoint& point) const {
    UpdateScroll();
    const qreal x = point.x() - LineRect().x() + hscroll_;
    const int inLayout =
        stretch_.layout->lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
    return stretch_.start + inLayout;
}

int SlotEdit::cursorPositionAt(const QPoint& point) const {
    return PositionAt(point, QTextLine::CursorBetweenCharacters);
}

bool SlotEdit::InSelection(const QPoint& point) const {
    if (!hasSelectedText())
        return false;
    const int position = PositionAt(point, QTextLine::CursorOnCharacter);
    return position >= state_.selStart && position < state_.selEnd;
}

QSize SlotEdit::sizeHint() const {
    ensurePolished();
    const QFontMetrics metrics(font());
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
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
    if (flash >= 2)
        blinkTimer_.start(flash / 2, this);
    else
        blinkTimer_.stop();
}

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
        tripleClickTimer_.stop();
    } else {
        QWidget::timerEvent(event);
    }
}

void SlotEdit::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::LayoutDirectionChange)
        InvalidateLayout();
    QWidget::changeEvent(event);
}
