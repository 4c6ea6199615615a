#pragma once
#include <QFrame>

// The bar under the key row and under every field row of the record pane: hidden, and opened to show where
// a dragged field type would go.
class dropIndicator : public QFrame
{
    Q_OBJECT
public:
    explicit dropIndicator(QWidget* parent = nullptr);

    // On: coloured, shown and opened to `height`; off: hidden and closed to the resting height.
    void setActive(bool on, int height);
    void animateHeight(int height);

    static constexpr int restingHeight = 2;
    static constexpr int animationMs = 25;
};
