#pragma once
// The Backup window's controls stand where its layout puts them, a layout drawn for a compact
// desktop style: group captions on the frame line with the contents right below, 13-pixel check
// boxes, push buttons without a minimum width. This platform's default style is roomier and cut
// the captions short or hid controls under the group's frame; this style keeps the platform's
// look and takes the compact measures.

#include <QProxyStyle>

class CompactStyle : public QProxyStyle {
    Q_OBJECT
public:
    CompactStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
};
