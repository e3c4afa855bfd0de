#include "core/api/api_utils/server_reachability.h"

#include "core/api/api_utils/http_client.h"

namespace velmora {

void ServerReachability::noteAnswer(int status) {
    emit serverAnswered(status);
}

void ServerReachability::noteFailure(const HttpFailure &failure) {
    if (failure.response)
        emit serverAnswered(failure.response->status);
    else if (failure.isTimeout() || failure.kind == HttpFailure::Kind::ConnectionError)
        emit noResponse();
}

} // namespace velmora
