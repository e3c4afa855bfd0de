#pragma once

#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A PipeWire daemon of the test's own, in a private runtime folder (no session manager).
class PipeWireDaemon {
public:
    PipeWireDaemon();
    ~PipeWireDaemon();
    // False when the daemon cannot be found or does not start; why() says which.
    bool start();
    QString socketPath() const;
    QString runtimeDir() const { return m_dir.path(); }
    QString why() const { return m_why; }
    // A new connection to the daemon, as the portal hands one out; -1 on failure.
    int connect() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_why;
};

// Video sources on the daemon, fed with known pictures, standing in for the compositor's casts;
// it also links each consumer stream to the node it asks for, as a session manager would.
// Runs on a PipeWire thread of its own.
class PipeWireTestSource {
public:
    explicit PipeWireTestSource(const QString &socketPath);
    ~PipeWireTestSource();
    bool isConnected() const;

    // A BGRx video source showing `picture` at the picture's size, after `blankFrames` all-black
    // frames (-1: black until showPicture). Gives its node id, 0 on failure.
    quint32 addSource(const QImage &picture, int blankFrames = 0);
    void showPicture(quint32 node);
    // The source shows a screen that does not change, as a compositor casts it: one frame each
    // time it starts streaming to a consumer linked to it and none otherwise, and for the next
    // `lostLinks` times not even that one (a busy compositor that drew before it could hand the
    // frame over).
    void makeStatic(quint32 node, int lostLinks);
    void removeSource(quint32 node);
    void removeAll();
    // How many consumer streams have been linked to the node so far.
    int linksTo(quint32 node) const;
    // How many frames the source has sent with the picture in them.
    int picturesSent(quint32 node) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
