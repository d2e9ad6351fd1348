#pragma once
// The watch's schedule of a line: each station's CH1 and CH2 at the
// interval, its module temperature at an interval of its own where the line
// has room, a lost station probed with one short try only where the line
// has room before the next due exchange. A single station is a line of
// one. Every exchange goes through the line's owner; each station's turn
// gives a row to the sample's users.

#include "GrowingWait.h"
#include "LineOwner.h"
#include "RegisterTable.h"
#include "SampleRecord.h"

#include <QDateTime>

namespace Bridge {

// One station's sample as its users get it.
struct Row {
    int index = 0; // in the watch's list of stations
    int station = 0;
    bool line = false; // rows name their station
    QString time;
    Module::Sample sample;
    bool gone = false;         // lost: the station or the port
    bool answered = false;     // the station answered in this turn
    qint64 moduleTempAtMs = 0; // when the module temperature in it was read (UTC ms), 0: none
};

class Sampler {
public:
    struct Settings {
        qint64 intervalMs = 1000;
        qint64 moduleIntervalMs = 30000;
        int count = 0; // rounds; 0 until stopped
        bool line = false;
        bool fitWaits = true; // a local line's waits fitted to its wire
    };
    Sampler(Setup &c, LineOwner &owner, const QList<int> &stations, const Settings &settings,
            const QElapsedTimer &clock);

    bool done() const { return m_settings.count > 0 && m_round >= m_settings.count; }
    // When the next station's turn is due.
    qint64 turnDueMs() const { return m_roundDueMs; }
    // One station's turn: its row in row; false when the watch must end at
    // once (exit says how).
    bool turn(Row &row, int &exit);
    // Spare work that fits before limitMs (a module temperature due, a lost
    // station's probe); false when there was none to make.
    bool spare(qint64 limitMs);
    // When spare work is due next (-1: none).
    qint64 spareDueMs() const;

    int answered() const { return m_answered; }
    bool atRoundStart() const { return m_next == 0; }
    // The wait for a reply the sampler gives its reads (-1: the line's own).
    int readWaitMs() const { return m_readWaitMs; }
    // The module's random number once read (empty until then).
    QString randomId(int index) const { return m_stations[index].randomId; }
    // Whether the number of station index became known in the last turn.
    bool takeIdNews(int index);
    int size() const { return int(m_stations.size()); }

private:
    struct Station {
        int address = 0;
        bool lost = false;
        bool foreign = false; // another module answers where this one did
        GrowingWait probeWait{1000, 2000};
        qint64 probeAtMs = 0;
        qint64 moduleDueMs = 0;
        Module::Reading moduleTemp;
        qint64 moduleTempAtMs = 0;    // UTC
        qint64 moduleTempReadMs = -1; // on the watch's clock
        bool checkId = true;
        bool answeredOnce = false;
        bool idNews = false;
        QString randomId;
    };

    QString who(const Station &st) const;
    void warn(const QString &message);
    Ask askFor(const Station &st, quint16 address, int count, bool probe) const;
    bool readModuleTemp(Station &st);
    void checkIdentity(Station &st);
    void answeredAgain(Station &st);
    qint64 exchangeCostMs() const;
    // A turn's steps: the row before anything is read, the channels asked
    // (false when the watch ends), the extras read where there is room, the
    // row as shown, the next station's turn.
    Row startRow(const Station &st) const;
    bool askChannels(Station &st, Row &row, int &exit);
    void readExtras(Station &st);
    void finishRow(const Station &st, bool asked, Row &row) const;
    void nextTurn();

    Setup &m_c;
    LineOwner &m_owner;
    Settings m_settings;
    const QElapsedTimer &m_clock;
    std::vector<Station> m_stations;
    const Module::Register *m_ch1, *m_mod, *m_id;
    int m_round = 0;
    int m_next = 0; // the station whose turn is next in this round
    qint64 m_roundDueMs = 0;
    int m_answered = 0;
    int m_reconnectsSeen = 0;
    int m_readWaitMs = -1; // the sampler's wait for a reply
    int m_probeWaitMs = 0; // a probe's
};

} // namespace Bridge
