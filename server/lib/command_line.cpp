#include "command_line.h"

#include <QCommandLineParser>
#include <QStandardPaths>

namespace velmora::server {
namespace {

// A whole number within [minimum, maximum], or an error naming the option.
bool readNumber(const QCommandLineParser &parser, const QString &name, qint64 minimum, qint64 maximum,
                qint64 &out, QString &error) {
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) {
        error =
            QStringLiteral("--%1 must be a whole number from %2 to %3").arg(name).arg(minimum).arg(maximum);
        return false;
    }
    out = value;
    return true;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Velmora reference server: the web service of the Velmora desktop app, for one "
                       "machine.\n\nCommands:\n"
                       "  (none)                          run the server\n"
                       "  set-user NAME KEY=VALUE...      change a user's settings; keys: "
                       "screenshotsPerTenMinutes, screenshotIntervalMinutes (a number or \"none\")\n"
                       "  reset-password NAME             give a user a new random password and print it"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("set-user or reset-password"),
                                 QStringLiteral("[command [arguments...]]"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Data folder (default: %1)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port, 0 for any free one (default 8787)."),
                                  QStringLiteral("N"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("ADDR"));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("Base URL of the verification links (default: the listening "
                       "address)."),
        QStringLiteral("URL"));
    const QCommandLineOption accessTtl(QStringLiteral("access-ttl"),
                                       QStringLiteral("Lifetime of access tokens (default 3600)."),
                                       QStringLiteral("SECONDS"));
    const QCommandLineOption refreshTtl(QStringLiteral("refresh-ttl"),
                                        QStringLiteral("Lifetime of refresh tokens (default 2592000)."),
                                        QStringLiteral("SECONDS"));
    const QCommandLineOption refreshGrace(
        QStringLiteral("refresh-grace"),
        QStringLiteral("How long a replaced refresh token still gets a new pair, for an answer lost on "
                       "the way; 0 for never (default 30)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption codeTtl(QStringLiteral("device-code-ttl"),
                                     QStringLiteral("Lifetime of a device sign-in code (default 600)."),
                                     QStringLiteral("SECONDS"));
    const QCommandLineOption pollInterval(QStringLiteral("poll-interval"),
                                          QStringLiteral("Seconds between sign-in polls (default 3)."),
                                          QStringLiteral("SECONDS"));
    const QCommandLineOption maxUpload(QStringLiteral("max-upload-bytes"),
                                       QStringLiteral("Largest screenshot upload (default 10485760)."),
                                       QStringLiteral("BYTES"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("The address of the TLS proxy in front of the server: only from it is X-Forwarded-For "
                       "believed (default: none)."),
        QStringLiteral("address"));
    const QCommandLineOption maxConnections(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections held at once while their request arrives; at the limit a newcomer closes "
                       "the one idle longest (default 512)."),
        QStringLiteral("N"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral(
            "Closes a connection whose request head is not complete within this time of connecting, "
            "or that then sends nothing for this long (default 30)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption bodyTimeout(
        QStringLiteral("body-timeout"),
        QStringLiteral("Time for a request body, growing with what arrives (see --body-min-rate); 0 for no "
                       "limit but the idle one (default 20)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption bodyMinRate(
        QStringLiteral("body-min-rate"),
        QStringLiteral("Each this many bytes of a body received add a second to its time; 0 for a fixed time "
                       "(default 500)."),
        QStringLiteral("BYTES"));
    parser.addOptions({data, port, listen, publicUrl, accessTtl, refreshTtl, refreshGrace, codeTtl,
                       pollInterval, maxUpload, trustedProxy, maxConnections, idleTimeout, bodyTimeout,
                       bodyMinRate});

    CommandLine out;
    const QString defaultData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                QStringLiteral("/velmora-server");
    out.helpText = parser.helpText().replace(QStringLiteral("%1"), defaultData);
    if (!parser.parse(arguments)) {
        out.error = parser.errorText();
        return out;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out.command = CommandLine::Command::help;
        return out;
    }

    ServerOptions &options = out.options;
    options.dataDir = parser.isSet(data) ? parser.value(data) : defaultData;
    if (options.dataDir.isEmpty()) {
        out.error = QStringLiteral("--data must name a folder");
        return out;
    }
    qint64 number = options.port;
    if (!readNumber(parser, QStringLiteral("port"), 0, 65535, number, out.error))
        return out;
    options.port = static_cast<quint16>(number);
    if (parser.isSet(listen) && !options.listenAddress.setAddress(parser.value(listen))) {
        out.error = QStringLiteral("--listen must be an IP address");
        return out;
    }
    if (parser.isSet(trustedProxy) && !options.trustedProxy.setAddress(parser.value(trustedProxy))) {
        out.error = QStringLiteral("--trusted-proxy must be an IP address");
        return out;
    }
    if (parser.isSet(publicUrl)) {
        options.publicUrl = QUrl(parser.value(publicUrl), QUrl::StrictMode);
        const QString scheme = options.publicUrl.scheme();
        if (!options.publicUrl.isValid() || options.publicUrl.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            out.error = QStringLiteral("--public-url must be an http or https URL");
            return out;
        }
    }
    constexpr qint64 year = 366LL * 24 * 3600;
    if (!readNumber(parser, QStringLiteral("access-ttl"), 1, year, options.accessTtlSeconds, out.error) ||
        !readNumber(parser, QStringLiteral("refresh-ttl"), 1, 10 * year, options.refreshTtlSeconds,
                    out.error) ||
        !readNumber(parser, QStringLiteral("refresh-grace"), 0, 3600, options.refreshGraceSeconds,
                    out.error) ||
        !readNumber(parser, QStringLiteral("device-code-ttl"), 10, 24 * 3600, options.deviceCodeTtlSeconds,
                    out.error) ||
        !readNumber(parser, QStringLiteral("max-upload-bytes"), 1024, qint64(1) << 30, options.maxUploadBytes,
                    out.error))
        return out;
    number = options.pollIntervalSeconds;
    if (!readNumber(parser, QStringLiteral("poll-interval"), 1, 60, number, out.error))
        return out;
    options.pollIntervalSeconds = static_cast<int>(number);
    number = options.maxConnections;
    if (!readNumber(parser, QStringLiteral("max-connections"), 1, 1000000, number, out.error))
        return out;
    options.maxConnections = static_cast<qsizetype>(number);
    qint64 idleSeconds = options.idleTimeoutMs / 1000;
    qint64 bodySeconds = options.bodyTimeoutMs / 1000;
    if (!readNumber(parser, QStringLiteral("idle-timeout"), 1, 24 * 3600, idleSeconds, out.error) ||
        !readNumber(parser, QStringLiteral("body-timeout"), 0, 24 * 3600, bodySeconds, out.error) ||
        !readNumber(parser, QStringLiteral("body-min-rate"), 0, qint64(1) << 30,
                    options.bodyMinBytesPerSecond, out.error))
        return out;
    options.idleTimeoutMs = idleSeconds * 1000;
    options.bodyTimeoutMs = bodySeconds * 1000;

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return out;
    const QString command = positional.takeFirst();
    out.arguments = positional;
    if (command == QLatin1String("set-user")) {
        out.command = CommandLine::Command::setUser;
        if (positional.size() < 2)
            out.error = QStringLiteral("set-user needs a user name and at least one KEY=VALUE");
    } else if (command == QLatin1String("reset-password")) {
        out.command = CommandLine::Command::resetPassword;
        if (positional.size() != 1)
            out.error = QStringLiteral("reset-password needs exactly one user name");
    } else {
        out.error = QStringLiteral("unknown command: ") + command;
    }
    return out;
}

} // namespace velmora::server
