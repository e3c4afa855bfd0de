#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Records every log line while it lives (and still prints them), so a test can check what was
// written and, as important, what was not.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString category;
        QString message;
        // "Category: message", or the bare message for uncategorised lines.
        QString text() const;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Line> lines() const;
    QStringList texts() const;
    int count(const QString &fragment) const;
    bool contains(const QString &fragment) const { return count(fragment) > 0; }
    // Every line as one text, for checks that something never appears.
    QString all() const;
    void clear();
};
