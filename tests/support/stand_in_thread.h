#pragma once

#include <QObject>
#include <QThread>

// Runs a stand-in's object on a thread of its own, as the real service answers from its own
// process, while the code under test waits for its answers on the test's thread.
struct StandInThread {
    QThread thread;
    explicit StandInThread(QObject &object) {
        object.moveToThread(&thread);
        thread.start();
    }
    ~StandInThread() {
        thread.quit();
        thread.wait();
    }
};
