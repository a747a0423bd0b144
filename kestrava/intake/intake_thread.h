// Runs the live intake on a thread of its own, so that sockets and commits
// never wait for the bus and the bus never waits for them.
#pragma once

#include "intake/intake_options.h"

#include <QList>
#include <QObject>
#include <QThread>

namespace kestrava {

class IntakeServer;

class IntakeThread : public QObject {
    Q_OBJECT
public:
    explicit IntakeThread(QObject *parent = nullptr);
    ~IntakeThread() override;

    // Binds every address before it returns; false with *error when one cannot be.
    bool start(const IntakeOptions &options, QString *error);
    void stop();

signals:
    // Delivered on this object's thread.
    void devicesStored(const QList<int> &devices);

private:
    QThread m_thread;
    IntakeServer *m_server = nullptr;
};

} // namespace kestrava
