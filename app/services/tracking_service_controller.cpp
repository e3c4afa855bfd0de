#include "services/tracking_service_controller.h"

namespace velmora {

QCoro::Task<bool> TrackingServiceController::start() {
    co_return true;
}

QCoro::Task<> TrackingServiceController::stop() {
    co_return;
}

} // namespace velmora
