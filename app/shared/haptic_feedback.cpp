#include "haptic_feedback.h"

namespace velmora {

QCoro::Task<> doHepticFeedback() {
    co_return;
}

} // namespace velmora
