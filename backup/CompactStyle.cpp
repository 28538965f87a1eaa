#include "CompactStyle.h"

#include <qdrawutil.h>
#include <QPainter>
#include <QStyleOptionGroupBox>

#include <algorithm>

namespace {

constexpr int Indicator = 13;        // check box square
constexpr int LabelSpacing = 4;      // between the square and its caption
constexpr int CaptionLeft = 8;       // where a group's caption starts
constexpr int CaptionPadding = 2;    // frame line kept clear on either side of the caption
constexpr int ContentsMargin = 2;    // inside a group's frame
constexpr int ButtonVertical = 8;    // above and below a push button's caption, together
constexpr int ButtonHorizontal = 2;  // beside it, together

}  // namespace

CompactStyle::CompactStyle() : QProxyStyle(nullptr) {}

int CompactStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                              const QWidget* widget) const {
    switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return Indicator;
        case PM_CheckBoxLabelSpacing:
            return LabelSpacing;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize CompactStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                     const QSize& contents, const QWidget* widget) const {
    switch (type) {
        case CT_CheckBox:
            // One line of caption beside the square.
            return {Indicator + LabelSpacing + contents.width(),
                    std::max(Indicator, option->fontMetrics.height())};
        case CT_PushButton:
            return contents + QSize(ButtonHorizontal, ButtonVertical);
        default:
            return QProxyStyle::sizeFromContents(type, option, contents, widget);
    }
}

QRect CompactStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                   SubControl sub, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
    const int captionHeight = box->fontMetrics.height();
    const QRect all = box->rect;
    switch (sub) {
        case SC_GroupBoxFrame:
            // The frame line runs through the middle of the caption.
            return all.adjusted(0, captionHeight / 2, 0, 0);
        case SC_GroupBoxLabel: {
            const int width = box->fontMetrics.horizontalAdvance(box->text);
            return {all.left() + CaptionLeft, all.top(), width, captionHeight};
        }
        case SC_GroupBoxContents:
            return all.adjusted(ContentsMargin, captionHeight + 1, -ContentsMargin,
                                -ContentsMargin);
        case SC_GroupBoxCheckBox:
            return {};
        default:
            return QProxyStyle::subControlRect(control, option, sub, widget);
    }
}

void CompactStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // An etched line, drawn here: the platform style's own frame keeps a title band above it.
    qDrawShadeRect(painter, subControlRect(CC_GroupBox, box, SC_GroupBoxFrame, widget),
                   box->palette, true, 1, 0);
    if (box->text.isEmpty()) {
        return;
    }
    const QRect caption = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
    // The caption interrupts the frame line.
    painter->fillRect(caption.adjusted(-CaptionPadding, 0, CaptionPadding, 0),
                      box->palette.window());
    drawItemText(painter, caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                 box->palette, (box->state & State_Enabled) != 0, box->text, QPalette::WindowText);
}
