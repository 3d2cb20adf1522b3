/*
 * Paints each list cell as plain text on a flat background and elides the text to the cell width
 * less a 3-pixel margin on each side. cellOption builds the style option that both paint and
 * shownText start from, so the text a caller asks about is the same text that gets painted.
 */
#include "controls/ListCtrlExDelegate.h"

#include <QPainter>

namespace {
// Room between the grid and the text, as a report list leaves it.
constexpr int kTextMargin = 3;

QRect textRect(const QStyleOptionViewItem& opt) { return opt.rect.adjusted(kTextMargin, 0, -kTextMargin, 0); }
}  // namespace

// Copies the view's option and fills it from the index's roles. When the delegate has its own
// elide mode, that mode replaces the view's.
QStyleOptionViewItem CListCtrlExDelegate::cellOption(const QStyleOptionViewItem& option,
                                                     const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    if (m_bOwnElideMode)
        opt.textElideMode = m_elideMode;
    return opt;
}

QString CListCtrlExDelegate::fitted(const QStyleOptionViewItem& opt) const
{
    // Elides against the cell rect less the margin, so a 100-pixel cell leaves 94 pixels for text.
    return opt.fontMetrics.elidedText(opt.text, opt.textElideMode, textRect(opt).width());
}

QString CListCtrlExDelegate::shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return fitted(cellOption(option, index));
}

void CListCtrlExDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    const QStyleOptionViewItem opt = cellOption(option, index);

    QColor back = index.data(Qt::BackgroundRole).value<QColor>();
    QColor fore = index.data(Qt::ForegroundRole).value<QColor>();
    // A selected row shows the selection over every cell, coloured or not.
    if (opt.state & QStyle::State_Selected) {
        const QPalette::ColorGroup group =
            (opt.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        back = opt.palette.color(group, QPalette::Highlight);
        fore = opt.palette.color(group, QPalette::HighlightedText);
    }
    // Falls back to the palette's base and text colours when the model gives no valid colour and
    // the row is not selected.
    if (!back.isValid())
        back = opt.palette.color(QPalette::Base);
    if (!fore.isValid())
        fore = opt.palette.color(QPalette::Text);

    painter->save();
    painter->fillRect(opt.rect, back);
    painter->setFont(opt.font);
    painter->setPen(fore);
    painter->drawText(textRect(opt), int(opt.displayAlignment), fitted(opt));
    painter->restore();
}
