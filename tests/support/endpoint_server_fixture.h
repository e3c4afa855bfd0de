#pragma once

#include "core/api/api_utils/api_client.h"
#include "platform/error_reporter.h"
#include "platform/secure_store.h"
#include "services/storage_service.h"
#include "shared/user_local_storage_service.h"

#include "fake_clock.h"
#include "recording_sleeper.h"
#include "test_http_server.h"
#include "unreliable_secure_store.h"
#include "wait.h"

#include <QTemporaryDir>

#include <memory>

// A real ApiClient against a loopback server, signed in with a known access token, for tests
// of the endpoint classes: what they send and how they read the answers.
struct EndpointServerFixture {
    static constexpr const char *accessToken = "tok-endpoint-access";

    QTemporaryDir dir;
    TestHttpServer server;
    velmora::ErrorReporter reporter; // log only
    velmora::StorageService storage{dir.path(), reporter};
    UnreliableSecureStore secure;
    FakeClock clock;
    RecordingSleeper sleeper;
    velmora::UserLocalStorageService session{storage, secure, clock};
    std::unique_ptr<velmora::ApiClient> api;
    // The client's send and receive time-out; set before start().
    std::chrono::milliseconds timeout{2000};

    // Returns false when the server cannot listen.
    bool start() {
        if (!server.listen())
            return false;
        awaitTask(storage.init());
        // Signed in by an earlier run: this run's session reads the keyring on first use.
        awaitTask(velmora::UserLocalStorageService(storage, secure, clock)
                      .saveAuthSession(QString::fromLatin1(accessToken)));
        makeClient();
        return true;
    }

    // A new client with this send and receive time-out: short for cases that wait for a silence
    // to end, so the client's tries end well inside the test's own bound under any load.
    void useClientTimeout(std::chrono::milliseconds shorter) {
        timeout = shorter;
        makeClient();
    }

    void makeClient() {
        velmora::ApiClient::Config config;
        config.baseUrl = server.url();
        config.session = &session;
        config.clock = &clock;
        config.sleeper = &sleeper;
        config.timeout = timeout;
        api = std::make_unique<velmora::ApiClient>(config);
    }

    static TestHttpServer::Response answer(int status, const QByteArray &body) {
        TestHttpServer::Response response;
        response.status = status;
        response.body = body;
        return response;
    }
};
