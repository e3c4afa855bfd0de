#include "html.h"

namespace velmora::server::html {

QString escape(const QString &text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString hidden(const QString &name, const QString &value) {
    return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
        .arg(escape(name), escape(value));
}

HttpResponse page(int status, const QString &title, const QString &body, const QString &signedInAs) {
    static const QString style = QStringLiteral(
        "body{font-family:system-ui,sans-serif;margin:0;background:#f4f5f7;color:#1d2330}"
        "header{background:#1d2330;color:#fff;padding:12px 24px;display:flex;justify-content:space-between;"
        "align-items:center}header a{color:#fff}main{max-width:1100px;margin:24px auto;padding:0 24px}"
        ".card{background:#fff;border-radius:8px;padding:20px 24px;margin-bottom:20px;"
        "box-shadow:0 1px 3px rgba(0,0,0,.12)}label{display:block;margin:12px 0 4px}"
        "input[type=text],input[type=password]{padding:8px;width:280px;font-size:16px}"
        "button{padding:8px 18px;font-size:15px;margin:14px 8px 0 0;cursor:pointer}"
        ".code{font-size:28px;font-weight:bold;letter-spacing:4px}.error{color:#b00020}"
        "table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:6px 8px;"
        "border-bottom:1px solid #e1e4e8;font-size:14px;vertical-align:top}"
        ".shots{display:flex;flex-wrap:wrap;gap:12px}.shots figure{margin:0;width:320px}"
        ".shots img{width:320px;border:1px solid #ccc}figcaption{font-size:13px;color:#555}"
        "form.inline{display:inline}");
    QString account;
    if (!signedInAs.isEmpty())
        account = QStringLiteral("<span>Signed in as %1</span>").arg(escape(signedInAs));
    const QString document =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<title>%1 - Velmora</title><style>%2</style></head><body>"
                       "<header><strong>Velmora</strong>%3</header><main>%4</main>"
                       "</body></html>\n")
            .arg(escape(title), style, account, body);
    HttpResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = document.toUtf8();
    response
        .withHeader("Content-Security-Policy",
                    "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; form-action 'self'; "
                    "frame-ancestors 'none'; base-uri 'none'")
        .withHeader("X-Frame-Options", "DENY")
        .withHeader("X-Content-Type-Options", "nosniff")
        .withHeader("Referrer-Policy", "no-referrer")
        .withHeader("Cache-Control", "no-store");
    return response;
}

} // namespace velmora::server::html
