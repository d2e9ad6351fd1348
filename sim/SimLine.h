#pragma once
// The modules on one RS-485 line: each answers at its own station, a silent
// one never; a request to station 0 reaches every module, and on a line of
// more than one their answers collide. A line of one module is the module
// as it always was, answering station 0 too. No I/O, no clock.

#include "SimModule.h"

#include <QSet>
#include <memory>
#include <vector>

class SimLine {
public:
    // The module alone on its line.
    explicit SimLine(SimModule &only);
    // A module per station, each with its own registers.
    SimLine(const QList<int> &stations, const SimModule::Options &options);

    // The answer on the line to one frame; empty when nothing answers.
    QByteArray handleFrame(const QByteArray &frame);
    void setClock(qint64 ms);
    void setSilent(const QSet<int> &stations) { m_silent = stations; }

    int size() const { return static_cast<int>(m_modules.size()); }
    SimModule &module(int i) { return *m_modules[static_cast<size_t>(i)]; }

private:
    std::vector<std::unique_ptr<SimModule>> m_owned;
    std::vector<SimModule *> m_modules;
    QSet<int> m_silent;
};

// What the line carries when several modules send at once: their bytes
// laid over each other (a low bit wins on the wire), the CRC broken if it
// happened to fit. Empty for fewer than two replies.
QByteArray collide(const QVector<QByteArray> &replies);
