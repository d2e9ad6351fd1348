#include "SimLine.h"

#include "FrameCodec.h"

SimLine::SimLine(SimModule &only)
{
    m_modules.push_back(&only);
}

SimLine::SimLine(const QList<int> &stations, const SimModule::Options &options)
{
    for (const int station : stations) {
        // Each module reads its own temperatures, so that a reply taken for
        // another station's shows.
        SimModule::Options o = options;
        o.ch1Base = static_cast<qint16>(options.ch1Base + 10 * (station - 1));
        o.ch2Base = static_cast<qint16>(options.ch2Base + 10 * (station - 1));
        o.moduleBase = static_cast<qint16>(options.moduleBase + (station - 1));
        auto m = std::make_unique<SimModule>(o);
        m->preset(SimModule::StationAddress, static_cast<quint16>(station));
        m_modules.push_back(m.get());
        m_owned.push_back(std::move(m));
    }
}

void SimLine::setClock(qint64 ms)
{
    for (SimModule *m : m_modules)
        m->setClock(ms);
}

QByteArray SimLine::handleFrame(const QByteArray &frame)
{
    if (m_modules.size() == 1)
        return m_silent.contains(m_modules[0]->stationAddress()) ? QByteArray() : m_modules[0]->handleFrame(frame);
    QVector<QByteArray> replies;
    for (SimModule *m : m_modules) {
        if (m_silent.contains(m->stationAddress()))
            continue;
        const QByteArray r = m->handleFrame(frame);
        if (!r.isEmpty())
            replies << r;
    }
    if (replies.size() == 1)
        return replies.first();
    return collide(replies);
}

QByteArray collide(const QVector<QByteArray> &replies)
{
    if (replies.size() < 2)
        return {};
    QByteArray out;
    for (const QByteArray &r : replies) {
        if (out.size() < r.size())
            out.append(QByteArray(r.size() - out.size(), '\xFF'));
        for (int i = 0; i < r.size(); ++i)
            out[i] = static_cast<char>(out[i] & r[i]);
    }
    if (out.size() >= 4 && CheckCRC(out, static_cast<qint16>(out.size())))
        out[out.size() - 1] = static_cast<char>(out[out.size() - 1] ^ 0x01);
    return out;
}
