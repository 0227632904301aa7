#pragma once

#include <QFont>
#include <QTextLayout>
#include <memory>

class SlotEditControl;
struct SlotEditReplacement;

// The slot editor's view of its text: a laid-out stretch of a few thousand characters
// around the caret and what shows (with the composition in it when the caret lies
// inside), and the mapping between text positions and pixels. The view's left edge is
// kept as a character and a pixel offset into it, so it survives a new layout of another
// stretch. Positions "in the layout" count the composition; text positions do not.
class SlotEditLayout {
public:
    SlotEditLayout();
    ~SlotEditLayout();

    // Forgets the laid-out stretch: the text, the composition, the font or the direction
    // changed.
    void Invalidate();
    // Puts the view at the start of the text.
    void ResetView();
    // Keeps the view on the same characters after an edit. Text inserted right at the
    // view's left edge stays in view, with the caret after it.
    void TextReplaced(const SlotEditReplacement& replacement);
    // Lays out the stretch around the view and the caret, unless the current one holds
    // both, and scrolls as a line edit does to show the caret in `width` pixels.
    void Update(const SlotEditControl& control, const QFont& font, Qt::LayoutDirection direction,
                qreal width);

    // After Update. The view's left edge in the layout for a view `width` pixels wide.
    qreal ScrollFor(qreal width) const;
    const QTextLayout& Layout() const { return *layout_; }
    QTextLine Line() const { return layout_->lineAt(0); }
    int StretchStart() const { return start_; }
    int StretchEnd() const { return end_; }
    int LayoutPosition(int position) const;
    int TextPosition(int layoutPosition) const;
    int CaretLayoutPosition() const;
    qreal XOf(int position) const;

private:
    void EnsureStretch(const SlotEditControl& control, const QFont& font,
                       Qt::LayoutDirection direction);
    bool Covers(int first, int last) const;
    void Build(const SlotEditControl& control, const QFont& font, Qt::LayoutDirection direction,
               int start, int end);
    bool CompositionInStretch() const;

    std::unique_ptr<QTextLayout> layout_;
    int start_ = 0;
    int end_ = 0;
    // What the stretch was laid out for.
    int size_ = 0;
    int cursor_ = 0;
    int composed_ = 0;
    int compositionCursor_ = 0;
    // The view: its left edge lies scrollPx_ pixels right of the start of scrollChar_.
    int scrollChar_ = 0;
    qreal scrollPx_ = 0;
};
