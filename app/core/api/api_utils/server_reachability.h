#pragma once

#include <QObject>

#include "velmora_app_export.h"

namespace velmora {

class HttpFailure;

// Tells, exchange by exchange, whether the server answered. Any HTTP answer counts, whatever its
// status: a 500 still shows a server that can be reached. What the system's connectivity report
// says does not matter here; a machine with a network whose server does not answer is offline
// for the work it has to deliver.
class VELMORA_APP_EXPORT ServerReachability : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // One exchange ended with an answer of this status.
    void noteAnswer(int status);
    // One exchange failed: an answer with a status, no answer, or nothing sent at all (a local
    // failure, which says nothing about the server and is not reported).
    void noteFailure(const HttpFailure &failure);
    // The server refused the sign-in for good: no refresh token, or the refresh was refused.
    void noteSignInRefused() { emit signInRefused(); }

signals:
    // The server answered, with any status.
    void serverAnswered(int status);
    // The request got no answer: refused, reset, timed out, name not resolved, TLS failure.
    void noResponse();
    // Requests are refused until the user signs in again; what they carry must wait for that.
    void signInRefused();
};

} // namespace velmora
