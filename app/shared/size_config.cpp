#include "size_config.h"

#include <QWidget>

namespace velmora {
namespace {
struct Sizes {
    qreal width = 0;
    qreal height = 0;
};
Sizes sizes;
} // namespace

void SizeConfig::init(const QWidget *context) {
    if (!context)
        return;
    const QWidget *window = context->window();
    sizes.width = window->width();
    sizes.height = window->height();
}

qreal SizeConfig::screenWidth() {
    return sizes.width;
}
qreal SizeConfig::screenHeight() {
    return sizes.height;
}
qreal SizeConfig::blockSizeHorizontal() {
    return sizes.width / 100.0;
}

} // namespace velmora
